// One answer per request: the run's, or "running" once the request has
// waited long enough, whichever comes first.
#pragma once

#include <atomic>
#include <memory>

#include "brennickd/api/api_types.h"

namespace api {

class ReplyOnce {
public:
    explicit ReplyOnce(Reply reply) : reply_(std::move(reply)) {}
    void Send(ApiResponse response)
    {
        if (sent_.exchange(true)) return;
        // The reply holds the connection: a timer or a waiter that still
        // holds this after the answer must not keep the connection open.
        Reply reply = std::move(reply_);
        reply_ = nullptr;
        reply(std::move(response));
    }
    bool Sent() const { return sent_.load(); }

private:
    Reply reply_;
    std::atomic<bool> sent_{false};
};

}  // namespace api
