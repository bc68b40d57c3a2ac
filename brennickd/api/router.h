// Every request's way: the Host it names, its origin's CORS answer, who it
// speaks for, what that credential reaches, and one handler; around it all
// one exception boundary and one log line.
#pragma once

#include "brennickd/api/api_types.h"
#include "brennickd/api/context.h"

namespace api {

class Router {
public:
    explicit Router(Context& ctx) : ctx_(ctx) {}

    // Answers request through reply, at once or when its run has ended
    // (from another thread). Never throws.
    void Handle(const ApiRequest& request, const Reply& reply);
    // The answer to a request that could not be read whole (too large),
    // with the CORS headers its origin gets, so that a page can read it.
    ApiResponse Refusal(const ApiRequest& partial, int status, const std::string& error);

private:
    void Route(const ApiRequest& request, const Reply& reply, const std::string& origin, bool originAllowed);
    bool HostAllowed(const ApiRequest& request) const;
    bool OriginAllowed(const ApiRequest& request, std::string* origin) const;

    Context& ctx_;
};

}  // namespace api
