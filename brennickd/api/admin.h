// Pairing and the administrator's routes: codes, the list, revoking, and
// the service's status.
#pragma once

#include "brennickd/api/api_types.h"
#include "brennickd/api/context.h"

namespace api {

// A page of an allowed origin trades a one-time code for its own token.
void Pair(Context& ctx, const ApiRequest& request, const std::string& origin, bool originAllowed, const Reply& reply);
void PairingCode(Context& ctx, const ApiRequest& request, const Reply& reply);
void ListTokens(Context& ctx, const Reply& reply);
void RevokeToken(Context& ctx, const std::string& id, const Reply& reply);

// For a monitor without the token: healthy or not, no details.
void Health(Context& ctx, const Reply& reply);
// The service's status; the monitor's sees the unknown payments without
// their keys and trace ids.
void Status(Context& ctx, const Credential& who, const Reply& reply);
// The figures a fleet's monitoring scrapes, in the Prometheus text format.
void MetricsPage(Context& ctx, const Reply& reply);

}  // namespace api
