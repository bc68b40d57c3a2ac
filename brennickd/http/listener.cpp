#include "brennickd/http/listener.h"

#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>

#include "brennickd/http/session.h"

namespace http_io {

std::atomic<int> g_openSessions{0};

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& io, const ListenSettings& settings, api::Router* router)
        : io_(io), acceptor_(net::make_strand(io)), settings_(settings), router_(router)
    {
    }

    bool Open(const tcp::endpoint& endpoint, std::string* message)
    {
        boost::beast::error_code ec;
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            *message = "cannot listen on " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
                       ": " + ec.message();
        return !ec;
    }

    tcp::endpoint Bound() const { return acceptor_.local_endpoint(); }

    void Accept()
    {
        acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](boost::beast::error_code ec,
                                                                                  tcp::socket socket) {
            // Over the cap the connection is closed at once.
            if (!ec && g_openSessions < self->settings_.maxConnections)
                std::make_shared<Session<boost::beast::tcp_stream>>(boost::beast::tcp_stream(std::move(socket)),
                                                                    self->settings_.readTimeoutSeconds, self->router_)
                    ->Start();
            self->Accept();
        });
    }

private:
    net::io_context& io_;
    tcp::acceptor acceptor_;
    ListenSettings settings_;
    api::Router* router_;
};

}  // namespace

bool Listen(net::io_context& io, const ListenSettings& settings, api::Router* router, tcp::endpoint* bound,
            std::string* message)
{
    boost::beast::error_code ec;
    net::ip::address address = net::ip::make_address(settings.address, ec);
    if (ec) {
        *message = "cannot listen on " + settings.address + ": not an address";
        return false;
    }
    auto listener = std::make_shared<Listener>(io, settings, router);
    if (!listener->Open(tcp::endpoint(address, settings.port), message)) return false;
    *bound = listener->Bound();
    listener->Accept();
    return true;
}

}  // namespace http_io
