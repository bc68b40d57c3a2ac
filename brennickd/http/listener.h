// The acceptor: one session per connection, a cap on open ones.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <string>

#include "brennickd/http/tls.h"

#include "brennickd/api/router.h"

namespace http_io {

struct ListenSettings {
    std::string address;
    unsigned short port = 0;
    int maxConnections = 64;
    int readTimeoutSeconds = 30;
    // HTTPS: the context for a new connection (the reloaded one from then
    // on); empty for plain HTTP. A plain request to an HTTPS listener gets
    // only the shop's CA certificate (caFile, at GET /ca.pem, for a tablet
    // to fetch once) or a refusal that names the https address.
    std::function<TlsContext()> tls;
    std::string caFile;
};

// Starts accepting; false with a message when the address cannot be taken.
// The bound endpoint (port 0 gives one) is filled.
bool Listen(boost::asio::io_context& io, const ListenSettings& settings, api::Router* router,
            boost::asio::ip::tcp::endpoint* bound, std::string* message);

}  // namespace http_io
