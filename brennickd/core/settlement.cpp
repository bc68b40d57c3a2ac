#include "brennickd/core/settlement.h"

#include "brennickd/core/json_read.h"

namespace core {

nlohmann::json CutOffAnswer(const OperationInfo& op)
{
    RunReport report;
    report.started = true;
    report.call = {{"run", op.run.empty() ? nlohmann::json() : nlohmann::json(op.run)}};
    nlohmann::json a = MakeAnswer(op, report);
    a["text"] = "brennickd stopped during the run and its journal holds no end of it: check the terminal";
    MaskCardData(&a);
    return a;
}

nlohmann::json JournalEndAnswer(const OperationInfo& op, const nlohmann::json& end)
{
    RunReport report;
    report.started = true;
    report.end = end;
    nlohmann::json a = MakeAnswer(op, report);
    MaskCardData(&a);
    return a;
}

Settlement SettleFromLast(const std::vector<UnknownKey>& candidates, const std::string& lastKey,
                          const nlohmann::json& lastAnswer)
{
    Settlement none;
    const std::string state = Text(lastAnswer, "state");
    if (state == "unknown" || state == "running" || Text(lastAnswer, "trace_id").empty()) return none;
    const std::string asked = Text(lastAnswer, "started");
    const UnknownKey* found = nullptr;
    for (const UnknownKey& c : candidates) {
        if (c.key == lastKey || Text(c.answer, "state") != "unknown") continue;
        // Only a sale that was under way before the question can be the
        // one the terminal tells about.
        if (Text(c.answer, "started") >= asked) continue;
        if (found != nullptr) return none;
        found = &c;
    }
    if (found == nullptr) return none;
    Settlement s{found->key, found->answer};
    for (const char* field : {"state", "rc", "text", "rrn", "auth_code", "amount", "currency", "card", "card_type",
                              "slip", "terminal_date", "terminal_time"}) {
        const nlohmann::json& value = Field(lastAnswer, field);
        if (lastAnswer.is_object() && lastAnswer.contains(field)) s.answer[field] = value;
    }
    s.answer["resolved_by"] = {{"key", lastKey}, {"run", Text(lastAnswer, "run")}};
    s.answer.erase("resolve");
    return s;
}

}  // namespace core
