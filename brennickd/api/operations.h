// The payment routes: an operation posted under an idempotency key, a key
// asked for, the keys of a trace id.
#pragma once

#include "brennickd/api/api_types.h"
#include "brennickd/api/context.h"

namespace api {

void PostOperation(Context& ctx, const ApiRequest& request, const Credential& who, const Reply& reply);
// A person closes an unknown payment as not charged, approved or declined,
// with a reason: what the terminal could not settle.
void CloseOperation(Context& ctx, const std::string& key, const ApiRequest& request, const Credential& who,
                    const Reply& reply);
void GetOperation(Context& ctx, const std::string& key, const Credential& who, const Reply& reply);
void OperationsWithTrace(Context& ctx, const std::string& query, const Credential& who, const Reply& reply);

}  // namespace api
