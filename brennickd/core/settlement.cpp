/*
 * Builds the answer for a key whose run was cut off: either "unknown" with a fixed text, or the
 * end line found in the journal. Both pass through MakeAnswer and have card data masked.
 */
#include "brennickd/core/settlement.h"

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

}  // namespace core
