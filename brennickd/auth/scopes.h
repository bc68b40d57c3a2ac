// Who may do what: one table for the routes, one rule for the operations.
#pragma once

#include <string>

#include "brennickd/auth/tokens.h"

namespace auth {

enum class Route {
    kNone,            // no such resource
    kHealth,          // GET /v1/health
    kPair,            // POST /v1/pair
    kPostOperation,   // POST /v1/operations
    kGetOperation,    // GET /v1/operations/KEY
    kClose,           // POST /v1/operations/KEY/close
    kByTrace,         // GET /v1/operations?trace_id=T
    kStatus,          // GET /v1/status
    kPairingCodes,    // POST /v1/pairing-codes
    kTokens,          // GET /v1/tokens
    kRevoke,          // DELETE /v1/tokens/ID
    kMetrics,         // GET /metrics
};

enum class Need {
    kNothing,   // anybody (health) or a check of its own (pairing)
    kPay,       // a credential that pays: not the monitor's
    kMonitor,   // the administrator's or the monitor's
    kAdmin,
};

// The route of a method and a target's path; rest gets what follows the
// route's fixed part (the key, the token id, the query's value).
Route RouteOf(const std::string& method, const std::string& target, std::string* rest);
Need NeedOf(Route route);
// Whether who's scope reaches route.
bool Reaches(const Credential& who, Route route);

// A page's token pays, and asks the terminal for its last operation (no
// money moves); refunds, cancels, end of day and codes of any kind need the
// administrator's; the monitor's runs nothing.
bool MayRun(const Credential& who, const std::string& operation);

}  // namespace auth
