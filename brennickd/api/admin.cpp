/*
 * Answers the administrator's and monitor's routes: trading a one-time code for a token, issuing
 * codes, listing and revoking tokens, and reporting health, status and metrics. Each handler reads
 * what it needs from the shared Context (token book, store, health cache, settings, metrics) and
 * answers through its Reply. Health, Status and MetricsPage first call checkSoon so that the
 * checks are made again, then read the cached HealthReport as it stands. Status and MetricsPage
 * build their figures through the same Collect, so the status page and the scrape agree.
 */
#include "brennickd/api/admin.h"

#include <chrono>

#include "brennickd/core/json_read.h"
#include "brennickd/ops/log.h"
#include "brennickd/ops/metrics.h"

#ifndef BRENNICK_VERSION
// Without a version given at build time, the status and the metrics report 0.0.0.
#define BRENNICK_VERSION "0.0.0"
#endif

namespace api {

void Pair(Context& ctx, const ApiRequest& request, const std::string& origin, bool originAllowed, const Reply& reply)
{
    if (!originAllowed) {
        // Which origin asked: the one an administrator may mean to allow. It
        // is the page's text, so it is quoted and cut short.
        nlohmann::json asked = origin.substr(0, 200);
        // The origin is cut to 200 bytes and dumped as a quoted JSON string with non-ASCII escaped
        // and bad UTF-8 replaced, so the log line stays one readable line; an empty origin is
        // logged as "(none)".
        LogLine("pairing refused to origin " + (origin.empty() ? std::string("(none)") : asked.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)) +
                ": not an allowed origin (allow-origin in the configuration lets a page of it pair)");
        return reply(Error(403, "pairing needs a page of an allowed origin"));
    }
    std::string code = core::Text(core::Parse(request.body), "code");
    std::string token;
    Credential made;
    // The book's outcome picks the status: 200 with the token, 403 for a bad code, 429 after too
    // many tries. kNotRecorded breaks out to the 503, so a token that was not stored is never
    // handed out.
    switch (ctx.tokens->Pair(code, origin, &token, &made)) {
    case TokenBook::Paired::kDone:
        LogLine("paired " + made.id + " (" + (made.admin ? "admin" : "pay") + ") with " + origin);
        return reply(Json(200, {{"token", token}, {"id", made.id}, {"scope", made.admin ? "admin" : "pay"}}));
    case TokenBook::Paired::kBadCode: return reply(Error(403, "the pairing code is not valid"));
    case TokenBook::Paired::kTooManyTries:
        return reply(Error(429, "too many wrong pairing codes: ask the administrator for a new one"));
    case TokenBook::Paired::kNotRecorded: break;
    }
    reply(Error(503, "the paired token cannot be recorded: nothing was paired"));
}

void PairingCode(Context& ctx, const ApiRequest& request, const Reply& reply)
{
    nlohmann::json body = request.body.empty() ? nlohmann::json::object() : core::Parse(request.body);
    const nlohmann::json& given = core::Field(body, "scope");
    // A missing scope in an object body defaults to "pay", an empty body included; a string is
    // taken as given; anything else becomes "" and gets 400. For example "{}" gives pay,
    // {"scope":"admin"} gives admin, and {"scope":1} gives 400.
    std::string scope = given.is_null() && body.is_object() ? "pay" : given.is_string() ? given.get<std::string>() : "";
    if (scope != "pay" && scope != "admin") return reply(Error(400, "the scope is pay or admin", "scope"));
    std::string code = ctx.tokens->NewCode(scope == "admin");
    // An empty code is how NewCode reports that it could not draw one.
    if (code.empty()) return reply(Error(503, "no random source"));
    reply(Json(201, {{"code", code}, {"scope", scope}, {"expires_in", TokenBook::kCodeSeconds}}));
}

void ListTokens(Context& ctx, const Reply& reply) { reply(Json(200, {{"tokens", ctx.tokens->List()}})); }

void RevokeToken(Context& ctx, const std::string& id, const Reply& reply)
{
    // It starts true, so a Revoke that never sets it counts as recorded.
    bool recorded = true;
    if (!ctx.tokens->Revoke(id, &recorded)) return reply(Error(404, "no such token"));
    // The token was found but its removal was not stored, so it still opens.
    if (!recorded) return reply(Error(503, "the change cannot be recorded: the token still opens"));
    LogLine("revoked " + id);
    reply(Json(200, {{"revoked", id}}));
}

void Health(Context& ctx, const Reply& reply)
{
    if (ctx.checkSoon) ctx.checkSoon();
    HealthReport report = ctx.health->Get();
    // Both the worker's checks and the store's own health must hold; either failing turns the
    // answer into 503.
    bool ok = report.Ok() && ctx.store->Healthy();
    // Unknown payments need a person, not a restart: still 200.
    nlohmann::json health = {{"ok", ok}, {"unknown", report.unknowns.size()}};
    // Healthy, but no money moves: a fleet's monitoring finds it.
    if (IsSimulator(report.settings.library)) health["simulator"] = true;
    reply(Json(ok ? 200 : 503, health));
}

namespace {

// The figures of /metrics, from the process's counters, the state and the
// worker's last round of checks.
MetricsView Collect(Context& ctx, const HealthReport& report)
{
    MetricsView view;
    view.version = BRENNICK_VERSION;
    view.now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // Without a Metrics object, as in tests that do not count, the process counters keep their
    // defaults.
    if (ctx.metrics != nullptr) ctx.metrics->Fill(&view);
    view.lastApproval = ctx.store->LastApprovals();
    view.unknownOpen = report.unknowns.size();
    view.running = ctx.store->Running();
    view.checks = report.checks;
    bool stateChecked = false;
    for (const Check& c : view.checks) stateChecked = stateChecked || c.name == "state";
    // When the worker's round has no "state" check, one is added from the store's health, so the
    // scrape always carries it.
    if (!stateChecked) view.checks.push_back({"state", ctx.store->Healthy(), ""});
    view.simulator = IsSimulator(report.settings.library);
    view.logLinesLost = LogLinesLost();
    // TLS figures appear only when a certificate file is configured and its expiry could be read
    // into tlsExpiresIn.
    view.tls = !ctx.tlsCert.empty() && http_io::CertificateExpiresIn(ctx.tlsCert, &view.tlsExpiresIn);
    return view;
}

// The same figures for a person: what "brennickd status" prints.
nlohmann::json Figures(const MetricsView& view)
{
    nlohmann::json lanes = nlohmann::json::object();
    // Each (lane, state) count goes under its lane: a count of 3 for ("A", "approved") becomes
    // lanes.A.approved = 3.
    for (const auto& [laneState, count] : view.finished) lanes[laneState.first][laneState.second] = count;
    for (const auto& [lane, when] : view.lastApproval)
        lanes[lane]["last_approval_seconds"] = view.now > when ? view.now - when : 0;
    return {{"since", view.startTime}, {"lanes", lanes}};
}

}  // namespace

void Status(Context& ctx, const Credential& who, const Reply& reply)
{
    if (ctx.checkSoon) ctx.checkSoon();
    HealthReport report = ctx.health->Get();
    nlohmann::json checks = nlohmann::json::object();
    for (const Check& c : report.checks) checks[c.name] = c.ok ? nlohmann::json("ok") : nlohmann::json(c.problem);
    bool stateOk = ctx.store->Healthy();
    // The store's view replaces any "state" check from the worker's round.
    checks["state"] = stateOk ? "ok" : "the state cannot be written";
    // What is in use, beside what is wrong: Brennick's settings as the last
    // check read them and the service's own.
    auto service = ctx.settings->Get();
    const SettingsInUse& used = report.settings;
    nlohmann::json settings = {
        {"library", used.library},
        {"exchange", used.exchange},
        {"journal", used.journal.empty() ? nlohmann::json(nullptr) : nlohmann::json(used.journal)},
        {"unattended", used.unattended},
        {"allow_origin", service->allowedOrigins},
        {"allow_host", service->allowedHosts},
        {"wait_seconds", service->waitSeconds},
        {"terminal_clock_minutes", service->terminalClockSeconds / 60}};
    nlohmann::json unknown = report.unknowns;
    // The copy is trimmed, so the cached report keeps its keys and trace ids for the admin.
    if (who.monitor)
        for (nlohmann::json& u : unknown) {
            u.erase("key");
            u.erase("trace_id");
        }
    reply(Json(200, {{"version", BRENNICK_VERSION}, {"brennick", ctx.brennick}, {"library", report.settings.library},
                     {"simulator", IsSimulator(report.settings.library)}, {"busy_lanes", ctx.store->BusyLanes()},
                     {"log_lines_lost", LogLinesLost()}, {"state_file", stateOk ? "ok" : "failing"},
                     {"stopping", ctx.store->Stopping()}, {"checks", checks}, {"settings", settings},
                     {"figures", Figures(Collect(ctx, report))}, {"unknown", unknown}}));
}

void MetricsPage(Context& ctx, const Reply& reply)
{
    if (ctx.checkSoon) ctx.checkSoon();
    ApiResponse r;
    r.text = RenderMetrics(Collect(ctx, ctx.health->Get()));
    // The Prometheus text format's content type; the body stays null, so the text is sent as it
    // is.
    r.Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    reply(r);
}

}  // namespace api
