#include "brennickd/api/operations.h"

#include <cctype>

#include "brennickd/api/reply_once.h"
#include "brennickd/auth/scopes.h"
#include "brennickd/core/closing.h"
#include "brennickd/core/json_read.h"
#include "brennickd/core/last_operation.h"
#include "brennickd/core/request.h"
#include "brennickd/ops/events.h"
#include "brennickd/ops/log.h"
#include "brennickd/runner/journal_search.h"
#include "export/card_mask.h"

namespace api {

namespace {

// 16 hex digits, as Brennick draws its own, none of which the card mask
// would touch: an id with a long run of digits could pass for a card
// number, and a masked id names no run.
std::string NewRunId()
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string id = RandomHex(8);
        if (id.empty()) return id;
        std::string masked = id;
        MaskCardNumbers(masked.data(), masked.size());
        if (masked == id) return id;
    }
    return "";
}

// %XX in a query's value as the bytes they stand for.
std::string Unescaped(const std::string& text)
{
    auto hex = [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

store::Owns OwnsFor(const Context& ctx, const Credential& who)
{
    TokenBook* tokens = ctx.tokens;
    return [who, tokens](const std::string& owner) { return auth::Owns(who, owner, *tokens); };
}

// A question for the lane's last operation tells of a payment that may be
// another page's: in full to the admin, and to a page only where it
// settled one of the page's keys or told of one.
nlohmann::json Shown(store::OperationStore* store, TokenBook* tokens, const Credential& who,
                     const nlohmann::json& answer)
{
    if (who.admin || !core::IsLastOperation(core::Field(answer, "operation"))) return answer;
    auto owns = [&](const std::string& owner) { return auth::Owns(who, owner, *tokens); };
    std::string owner;
    const std::string settled = core::Text(answer, "settled_key");
    if (!settled.empty() && store->OwnerOf(settled, &owner) && owns(owner)) return answer;
    const std::string traceId = core::Text(answer, "trace_id");
    for (const nlohmann::json& own : store->WithTrace(traceId, owns))
        if (core::Field(own, "lane") == core::Field(answer, "lane") && core::Text(own, "rrn") == core::Text(answer, "rrn"))
            return answer;
    return core::WithoutTerminalDetails(answer);
}

nlohmann::json Shown(Context& ctx, const Credential& who, const nlohmann::json& answer)
{
    return Shown(ctx.store, ctx.tokens, who, answer);
}

ApiResponse Running(const nlohmann::json& answer)
{
    ApiResponse r = Json(202, answer);
    r.Set("Retry-After", "2");
    return r;
}

// After the wait a request still without its answer hears "running".
void AnswerRunningLater(Context& ctx, const std::shared_ptr<ReplyOnce>& once, const std::string& key,
                        const store::Owns& owns)
{
    int wait = ctx.settings->Get()->waitSeconds;
    store::OperationStore* store = ctx.store;
    ctx.after(wait, [once, store, key, owns] {
        if (once->Sent()) return;
        nlohmann::json answer;
        // Ended meanwhile: its waiter has answered, or is about to.
        if (store->Lookup(key, owns, &answer) != store::OperationStore::Found::kRunning) return;
        once->Send(Running(answer));
    });
}

// A cut-off key's answer stays unknown until the journal proves its end.
void SearchIfCutOff(Context& ctx, const std::string& key, const nlohmann::json& answer)
{
    if (core::Text(answer, "state") == "unknown" && ctx.searchSoon) ctx.searchSoon(key);
}

}  // namespace

void PostOperation(Context& ctx, const ApiRequest& request, const Credential& who, const Reply& reply)
{
    const std::string key = request.Header("Idempotency-Key");
    if (!IsValidKey(key))
        return reply(Error(400, "1 to 64 letters, digits, '-' and '_'", "Idempotency-Key"));
    OperationRequest parsed;
    RequestError error;
    bool valid = ParseOperationRequest(request.body, &parsed, &error);
    std::string operation = parsed.operation.is_string() ? parsed.operation.get<std::string>() : "";

    store::BeginRequest begin;
    begin.op = {key, parsed.operation, parsed.lane, parsed.traceId, parsed.currency, JournalTimeNow(), who.id,
                NewRunId(), parsed.amount};
    begin.canonical = valid ? parsed.canonical : "";
    begin.bodyValid = valid;
    begin.operationAllowed = valid && auth::MayRun(who, operation);
    begin.owns = OwnsFor(ctx, who);

    auto once = std::make_shared<ReplyOnce>(reply);
    store::OperationStore* store = ctx.store;
    TokenBook* tokens = ctx.tokens;
    store::Begun begun = ctx.store->Begin(begin, [once, store, tokens, who](const nlohmann::json& answer) {
        once->Send(Json(200, Shown(store, tokens, who, answer)));
    });
    switch (begun.admission) {
    case core::Admission::kAnswer:
        SearchIfCutOff(ctx, key, begun.answer);
        return once->Send(Json(200, Shown(ctx, who, begun.answer)));
    case core::Admission::kWait: return AnswerRunningLater(ctx, once, key, begin.owns);
    case core::Admission::kOtherOwner:
        return once->Send(Error(422, "this key was used by another token", "Idempotency-Key"));
    case core::Admission::kOtherBody:
        return once->Send(Error(422, "this key was used with another body", "Idempotency-Key"));
    case core::Admission::kGone:
        return once->Send(Error(410, "this key's answer has expired; the key never runs again", "Idempotency-Key"));
    case core::Admission::kBadBody: return once->Send(Error(error.status, error.message, error.field));
    case core::Admission::kNotAllowed:
        return once->Send(Error(403, "this token may only pay: " + parsed.operation.dump() + " needs the admin token",
                                "operation"));
    case core::Admission::kStopping: return once->Send(Error(503, "brennickd is stopping: no new operations"));
    case core::Admission::kNoRandom:
        return once->Send(Error(503, "the system has no random source: nothing was run"));
    case core::Admission::kLaneBusy: {
        // Who holds the lane, to a token that may see that key; to others
        // only since when.
        ApiResponse r = Error(409, "the lane is busy with another operation", "lane");
        if (!begun.laneSince.empty()) r.body["since"] = begun.laneSince;
        if (!begun.laneHolder.empty()) r.body["held_by"] = begun.laneHolder;
        return once->Send(r);
    }
    case core::Admission::kStart: break;
    }
    if (begun.notRecorded) {
        // A start that reached the disk but not its flush may be found
        // again after a power cut: the key then answers unknown, and still
        // never runs. Either way this request ran nothing.
        bool flushed = begun.failure.compare(0, 11, "not flushed") != 0;
        return once->Send(Error(503, "the state cannot be written (" + begun.failure + "): nothing was run" +
                                         (flushed ? "" : "; after a restart the key may answer unknown")));
    }
    bool started = false;
    try {
        started = ctx.startRun(begin.op, parsed.switches);
    } catch (...) {
        // Treated as no thread: the key must not stay running for ever.
    }
    if (!started) {
        // No thread: the run never started, and the key says so.
        RunReport report;
        report.startError = "brennickd could not make a thread for the run";
        ctx.store->Finish(key, MakeAnswer(begin.op, report));
        return;
    }
    AnswerRunningLater(ctx, once, key, begin.owns);
}

void CloseOperation(Context& ctx, const std::string& key, const ApiRequest& request, const Credential& who,
                    const Reply& reply)
{
    core::Closing closing;
    std::string error, field;
    if (!core::ParseClosing(core::Parse(request.body), &closing, &error, &field))
        return reply(Error(400, error, field));
    const std::string at = JournalTimeNow();
    nlohmann::json answer;
    OperationInfo asked;
    auto closed = ctx.store->Close(
        key, OwnsFor(ctx, who),
        [&](const nlohmann::json& unknown) { return core::ClosedAnswer(unknown, closing, who.id, at); }, &answer,
        &asked);
    switch (closed) {
    case store::OperationStore::Closed::kNone: return reply(Error(404, "no such key"));
    case store::OperationStore::Closed::kRunning:
        return reply(Error(409, "the payment is still running: its answer comes when it ends"));
    case store::OperationStore::Closed::kNotUnknown: {
        ApiResponse r = Error(409, "only an unknown payment is closed; this one is " + core::Text(answer, "state"));
        r.body["state"] = core::Field(answer, "state");
        return reply(r);
    }
    case store::OperationStore::Closed::kNotWritten:
        return reply(Error(503, "the state cannot be written: the payment stays unknown"));
    case store::OperationStore::Closed::kClosed: break;
    }
    LogEvent(Event::kClosed, "closed " + Described(asked) + " as " + closing.as + " by " + who.id);
    if (ctx.metrics != nullptr) ctx.metrics->Closed(asked.lane);
    reply(Json(200, answer));
}

void GetOperation(Context& ctx, const std::string& key, const Credential& who, const Reply& reply)
{
    nlohmann::json answer;
    switch (ctx.store->Lookup(key, OwnsFor(ctx, who), &answer)) {
    case store::OperationStore::Found::kNone: return reply(Error(404, "no such key"));
    case store::OperationStore::Found::kRunning: return reply(Running(answer));
    case store::OperationStore::Found::kGone:
        return reply(Error(410, "this key's answer has expired; the key never runs again"));
    case store::OperationStore::Found::kUnreadable:
        LogLine(core::Text(answer, "error"));
        return reply(Error(503, core::Text(answer, "error")));
    case store::OperationStore::Found::kDone: break;
    }
    SearchIfCutOff(ctx, key, answer);
    reply(Json(200, Shown(ctx, who, answer)));
}

void OperationsWithTrace(Context& ctx, const std::string& query, const Credential& who, const Reply& reply)
{
    // The keys that carried a trace id, with their answers: how a page finds
    // a sale whose key it lost. A page sees its own only.
    nlohmann::json found = nlohmann::json::array();
    for (nlohmann::json& answer : ctx.store->WithTrace(Unescaped(query), OwnsFor(ctx, who)))
        found.push_back(std::move(answer));
    reply(Json(200, {{"operations", found}}));
}

}  // namespace api
