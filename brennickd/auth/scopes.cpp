/*
 * Turns a request's method and target into a route, and the route into the credential it needs,
 * from the one table kRoutes. RouteOf scans the table in order and returns the first entry that
 * fits, handing the variable part of the target to the caller; NeedOf reads the same table
 * backwards from the route; Reaches turns the need into a yes or no for one credential. MayRun is
 * a separate rule on the operation named in a body, not on the route.
 */
#include "brennickd/auth/scopes.h"

namespace auth {

namespace {

struct Entry {
    const char* method;
    const char* path;
    bool prefix;   // the path is followed by a part of the request's own
    Route route;
    Need need;
    const char* suffix = "";   // what follows that part
};

const Entry kRoutes[] = {
    {"GET", "/v1/health", false, Route::kHealth, Need::kNothing},
    {"POST", "/v1/pair", false, Route::kPair, Need::kNothing},
    {"POST", "/v1/operations", false, Route::kPostOperation, Need::kPay},
    {"GET", "/v1/operations?trace_id=", true, Route::kByTrace, Need::kPay},
    {"POST", "/v1/operations/", true, Route::kClose, Need::kPay, "/close"},
    {"GET", "/v1/operations/", true, Route::kGetOperation, Need::kPay},
    {"GET", "/v1/status", false, Route::kStatus, Need::kMonitor},
    {"GET", "/metrics", false, Route::kMetrics, Need::kMonitor},
    {"POST", "/v1/pairing-codes", false, Route::kPairingCodes, Need::kAdmin},
    {"GET", "/v1/tokens", false, Route::kTokens, Need::kAdmin},
    {"DELETE", "/v1/tokens/", true, Route::kRevoke, Need::kAdmin},
};

}  // namespace

Route RouteOf(const std::string& method, const std::string& target, std::string* rest)
{
    for (const Entry& e : kRoutes) {
        if (method != e.method) continue;
        const std::string path = e.path, suffix = e.suffix;
        if (!e.prefix) {
            if (target != path) continue;
            rest->clear();
            return e.route;
        }
        // A prefix entry fits only when the target starts with its path and ends with its suffix
        // without the two overlapping; for "/v1/operations/k1/close" (23 characters, path 15,
        // suffix 6) rest is "k1", while "/v1/operations/close" (20 < 21) does not fit.
        if (target.size() < path.size() + suffix.size() || target.compare(0, path.size(), path) != 0 ||
            target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        *rest = target.substr(path.size(), target.size() - path.size() - suffix.size());
        return e.route;
    }
    // No entry fits: rest is emptied so a caller never reads a value left from an earlier call.
    rest->clear();
    return Route::kNone;
}

Need NeedOf(Route route)
{
    for (const Entry& e : kRoutes)
        if (e.route == route) return e.need;
    return Need::kPay;   // an unknown route still needs a credential: nothing about it leaks
}

bool Reaches(const Credential& who, Route route)
{
    switch (NeedOf(route)) {
    case Need::kNothing: return true;
    case Need::kPay: return !who.monitor;
    case Need::kMonitor: return who.admin || who.monitor;
    case Need::kAdmin: return who.admin;
    }
    // Reached only for a value outside the enum's four cases, which then reaches nothing.
    return false;
}

bool MayRun(const Credential& who, const std::string& operation)
{
    // The monitor's credential is refused first, whatever operation it names.
    if (who.monitor) return false;
    return who.admin || operation == "purchase" || operation == "last";
}

}  // namespace auth
