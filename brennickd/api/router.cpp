#include "brennickd/api/router.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <cctype>
#include <chrono>

#include "brennickd/api/admin.h"
#include "brennickd/api/operations.h"
#include "brennickd/auth/scopes.h"
#include "brennickd/core/json_read.h"
#include "brennickd/ops/log.h"
#include "export/card_mask.h"

namespace api {

namespace {

std::string Masked(std::string text)
{
    MaskCardNumbers(text.data(), text.size());
    return text;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void AllowOrigin(ApiResponse* r, bool allowed, const std::string& origin)
{
    if (allowed) {
        r->Set("Access-Control-Allow-Origin", origin);
        r->Set("Vary", "Origin");
    } else {
        r->Erase("Access-Control-Allow-Origin");
    }
}

}  // namespace

bool Router::OriginAllowed(const ApiRequest& request, std::string* origin) const
{
    if (!request.Has("Origin")) return false;
    *origin = request.Header("Origin");
    for (const std::string& allowed : ctx_.settings->Get()->allowedOrigins)
        if (allowed == *origin) return true;
    return false;
}

// A page of a name that its owner points at 127.0.0.1 (DNS rebinding) is no
// page of ours: only the names of this service are served.
bool Router::HostAllowed(const ApiRequest& request) const
{
    if (!request.Has("Host")) return false;
    std::string host = Lower(request.Header("Host"));
    std::string address = ctx_.address.find(':') != std::string::npos ? "[" + ctx_.address + "]" : ctx_.address;
    std::vector<std::string> names = {address, "localhost", "127.0.0.1", "[::1]"};
    for (const std::string& allowed : ctx_.settings->Get()->allowedHosts) {
        if (host == Lower(allowed)) return true;
        names.push_back(Lower(allowed));
    }
    const unsigned short port = ctx_.port.load();
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string& name : names)
        if (host == name + suffix || (port == 80 && host == name)) return true;
    return false;
}

ApiResponse Router::Refusal(const ApiRequest& partial, int status, const std::string& error)
{
    ApiResponse r = Error(status, error);
    std::string origin;
    bool allowed = false;
    try {
        allowed = OriginAllowed(partial, &origin);
    } catch (...) {
    }
    AllowOrigin(&r, allowed, origin);
    return r;
}

void Router::Handle(const ApiRequest& request, const Reply& reply)
{
    auto began = std::chrono::steady_clock::now();
    // Whether the page may read the answer is decided as the request comes
    // in: a reload while its payment runs must not hide a charged answer.
    std::string origin;
    bool allowed = false;
    try {
        allowed = OriginAllowed(request, &origin);
    } catch (...) {
    }
    std::string line = request.method + " " + Masked(request.target).substr(0, 200);
    std::string key = Masked(request.Header("Idempotency-Key")).substr(0, 64);
    // One line per request for the administrator: no token, no card data.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    Reply answer = [reply, began, line, key, allowed, origin, sent](ApiResponse response) {
        // A fault after the answer left must not answer a second time.
        if (sent->exchange(true)) return;
        AllowOrigin(&response, allowed, origin);
        try {
            std::string state = core::Text(response.body, "state");
            std::string lane = core::Text(response.body, "lane");
            long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                               .count();
            // Nothing was charged, and the administrator reads why (a
            // library that will not load, a journal the run cannot write)
            // where the page's cashier only saw a box.
            std::string why = state == "not-started" ? Masked(core::Text(response.body, "text")).substr(0, 400) : "";
            LogLine(line + " " + std::to_string(response.status) + (key.empty() ? "" : " key=" + key) +
                    (lane.empty() ? "" : " lane=" + lane) + " ms=" + std::to_string(ms) +
                    (state.empty() ? "" : " outcome=" + state) + (why.empty() ? "" : " why: " + why));
        } catch (...) {
            // The log is no reason to lose an answer.
        }
        reply(std::move(response));
    };
    try {
        Route(request, answer, origin, allowed);
    } catch (const std::exception& e) {
        // The request's own fault or ours: either way the service goes on,
        // and a running payment keeps its answer.
        LogLine(std::string("a request failed inside brennickd: ") + e.what());
        answer(Error(500, "brennickd could not answer this request; a payment it started goes on: ask for its key"));
    } catch (...) {
        answer(Error(500, "brennickd could not answer this request; a payment it started goes on: ask for its key"));
    }
}

void Router::Route(const ApiRequest& request, const Reply& reply, const std::string& origin, bool originAllowed)
{
    if (!HostAllowed(request)) return reply(Error(421, "this service does not answer to that Host"));
    if (request.method == "OPTIONS") {
        // A preflight: CORS headers for allowed origins only, and the
        // browser's question about the private network answered.
        ApiResponse r;
        r.status = 204;
        if (originAllowed) {
            r.Set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            r.Set("Access-Control-Allow-Headers", "Authorization, Content-Type, Idempotency-Key");
            r.Set("Access-Control-Max-Age", "600");
            r.Set("Access-Control-Allow-Private-Network", "true");
        }
        return reply(r);
    }
    std::string rest;
    const auth::Route route = auth::RouteOf(request.method, request.target, &rest);
    if (route == auth::Route::kHealth) return Health(ctx_, reply);
    if (route == auth::Route::kPair) return Pair(ctx_, request, origin, originAllowed, reply);

    Credential who;
    auth::Secrets secrets = ctx_.settings->Get()->secrets;
    switch (auth::Authenticate(request.Header("Authorization"), request.Header("Origin"), secrets, *ctx_.tokens,
                               &who)) {
    case auth::Verdict::kMissing: return reply(Error(401, "a bearer token is required"));
    case auth::Verdict::kInvalid: return reply(Error(401, "the token is not valid"));
    case auth::Verdict::kOtherOrigin: return reply(Error(403, "this token belongs to the page of another origin"));
    case auth::Verdict::kOk: break;
    }
    if (!auth::Reaches(who, route))
        return reply(Error(403, who.monitor ? "this token may only read health, status and metrics"
                                            : "this token may only pay"));
    switch (route) {
    case auth::Route::kPostOperation: return PostOperation(ctx_, request, who, reply);
    case auth::Route::kGetOperation: return GetOperation(ctx_, rest, who, reply);
    case auth::Route::kClose: return CloseOperation(ctx_, rest, request, who, reply);
    case auth::Route::kByTrace: return OperationsWithTrace(ctx_, rest, who, reply);
    case auth::Route::kStatus: return Status(ctx_, who, reply);
    case auth::Route::kMetrics: return MetricsPage(ctx_, reply);
    case auth::Route::kPairingCodes: return PairingCode(ctx_, request, reply);
    case auth::Route::kTokens: return ListTokens(ctx_, reply);
    case auth::Route::kRevoke: return RevokeToken(ctx_, rest, reply);
    case auth::Route::kNone:
    case auth::Route::kHealth:
    case auth::Route::kPair: break;
    }
    reply(Error(404, "no such resource"));
}

}  // namespace api
