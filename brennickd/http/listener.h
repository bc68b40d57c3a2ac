// The acceptor: one session per connection, a cap on open ones.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>

#include "brennickd/api/router.h"

namespace http_io {

struct ListenSettings {
    std::string address;
    unsigned short port = 0;
    int maxConnections = 64;
    int readTimeoutSeconds = 30;
};

// Starts accepting; false with a message when the address cannot be taken.
// The bound endpoint (port 0 gives one) is filled.
bool Listen(boost::asio::io_context& io, const ListenSettings& settings, api::Router* router,
            boost::asio::ip::tcp::endpoint* bound, std::string* message);

}  // namespace http_io
