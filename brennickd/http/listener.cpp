/*
 * Accepts TCP connections and hands each one to a Session, plain or over TLS. Listen parses the
 * address, opens the Listener's acceptor and starts the accept loop, which re-arms itself after
 * each connection. When the settings supply a TLS context, a Detector first inspects the
 * connection's first bytes. A TLS handshake becomes a TLS session; anything else gets one plain
 * answer and is closed. Bytes read while detecting travel in one buffer through the handshake into
 * the session.
 */
#include "brennickd/http/listener.h"

#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/ssl.hpp>

#include <fstream>
#include <sstream>

#include "brennickd/http/session.h"

namespace http_io {

// Raised in each Session's constructor and lowered in its destructor, so it counts the sessions
// alive at this moment.
std::atomic<int> g_openSessions{0};

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// An HTTPS listener's new connection, as Beast's flex server tells them
// apart: a TLS handshake becomes an HTTPS session; plain HTTP gets the
// shop's CA certificate where it asks for it, else a refusal naming the
// https address, and never reaches the API (its token would be in clear).
class Detector : public std::enable_shared_from_this<Detector> {
public:
    Detector(boost::beast::tcp_stream stream, TlsContext tls, const ListenSettings& settings, api::Router* router)
        : stream_(std::move(stream)), tls_(std::move(tls)), settings_(settings), router_(router)
    {
    }

    void Start()
    {
        // One deadline covers the protocol detection and, for plain HTTP, the reading of its
        // single request.
        stream_.expires_after(std::chrono::seconds(settings_.readTimeoutSeconds));
        boost::beast::async_detect_ssl(stream_, buffer_,
                                       [self = shared_from_this()](boost::beast::error_code ec, bool tls) {
                                           if (ec) return self->Close();
                                           if (tls) return self->Handshake();
                                           self->ReadPlain();
                                       });
    }

private:
    using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

    void Handshake()
    {
        // The TCP stream moves into the TLS stream. The shared pointer held by the handler keeps
        // it alive until the session takes it over. The bytes already read during detection are
        // offered to the handshake as its start.
        auto stream = std::make_shared<TlsStream>(std::move(stream_), *tls_);
        stream->async_handshake(
            net::ssl::stream_base::server, buffer_.data(),
            [self = shared_from_this(), stream](boost::beast::error_code ec, std::size_t used) {
                if (ec) {
                    boost::beast::error_code ignored;
                    // On a failed handshake the socket is closed, and the Detector's last
                    // reference goes away with this handler.
                    boost::beast::get_lowest_layer(*stream).socket().close(ignored);
                    return;
                }
                // Bytes the handshake did not use, such as the start of a request sent right after
                // it, stay in the buffer the session reads first.
                self->buffer_.consume(used);
                std::make_shared<Session<TlsStream>>(std::move(*stream), self->settings_.readTimeoutSeconds,
                                                     self->router_, std::move(self->buffer_))
                    ->Start();
            });
    }

    void ReadPlain()
    {
        http::async_read(stream_, buffer_, request_, [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
            if (ec) return self->Close();
            self->AnswerPlain();
        });
    }

    void AnswerPlain()
    {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(request_.version());
        // Plain HTTP gets exactly one answer; the write's handler closes the connection whatever
        // the outcome.
        response->keep_alive(false);
        response->set(http::field::cache_control, "no-store");
        std::string pem;
        // The certificate is served only for GET /ca.pem, only when a CA file is configured and
        // ReadCa accepts its contents; every other request gets 400.
        if (request_.method() == http::verb::get && request_.target() == "/ca.pem" && !settings_.caFile.empty() &&
            ReadCa(&pem)) {
            response->result(http::status::ok);
            response->set(http::field::content_type, "application/x-x509-ca-cert");
            response->set(http::field::content_disposition, "attachment; filename=\"shop-ca.pem\"");
            response->body() = pem;
        } else {
            std::string host(request_[http::field::host]);
            response->result(http::status::bad_request);
            response->set(http::field::content_type, "text/plain; charset=utf-8");
            response->body() = "This service answers HTTPS only: https://" +
                               (host.empty() ? std::string("this address") : host) + request_.target().to_string() +
                               "\n";
        }
        response->prepare_payload();
        http::async_write(stream_, *response, [self = shared_from_this(), response](boost::beast::error_code, std::size_t) {
            self->Close();
        });
    }

    bool ReadCa(std::string* pem)
    {
        std::ifstream in(settings_.caFile, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        *pem = text.str();
        // Only a certificate ever leaves: never a file that holds a key.
        return in && pem->rfind("-----BEGIN CERTIFICATE-----", 0) == 0 &&
               pem->find("PRIVATE KEY") == std::string::npos;
    }

    void Close()
    {
        boost::beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.socket().close(ignored);
    }

    boost::beast::tcp_stream stream_;
    TlsContext tls_;
    ListenSettings settings_;
    api::Router* router_;
    boost::beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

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
        // Each step runs only when every earlier one succeeded, so ec holds the first failure,
        // which the message names along with the address and port.
        if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) acceptor_.bind(endpoint, ec);
        if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            *message = "cannot listen on " + endpoint.address().to_string() + ":" + std::to_string(endpoint.port()) +
                       ": " + ec.message();
        return !ec;
    }

    // With port 0 the system picks the port; this reports the one actually taken.
    tcp::endpoint Bound() const { return acceptor_.local_endpoint(); }

    void Accept()
    {
        // Each connection gets its own strand, so its handlers never run concurrently with each
        // other.
        acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](boost::beast::error_code ec,
                                                                                  tcp::socket socket) {
            // Over the cap the connection is closed at once.
            if (!ec && g_openSessions < self->settings_.maxConnections) {
                // The TLS context is fetched anew for each connection, so a reloaded one applies
                // to new connections only.
                TlsContext tls = self->settings_.tls ? self->settings_.tls() : nullptr;
                if (tls)
                    std::make_shared<Detector>(boost::beast::tcp_stream(std::move(socket)), std::move(tls),
                                               self->settings_, self->router_)
                        ->Start();
                else
                    std::make_shared<Session<boost::beast::tcp_stream>>(boost::beast::tcp_stream(std::move(socket)),
                                                                        self->settings_.readTimeoutSeconds,
                                                                        self->router_)
                        ->Start();
            }
            // Re-armed after every outcome, including refused and failed accepts. A refused socket
            // is closed when it goes out of scope.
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
    // Only a literal IP address is accepted here; a host name is refused.
    net::ip::address address = net::ip::make_address(settings.address, ec);
    if (ec) {
        *message = "cannot listen on " + settings.address + ": not an address";
        return false;
    }
    auto listener = std::make_shared<Listener>(io, settings, router);
    if (!listener->Open(tcp::endpoint(address, settings.port), message)) return false;
    *bound = listener->Bound();
    // The listener stays alive through the handler of its pending accept, not through this
    // function.
    listener->Accept();
    return true;
}

}  // namespace http_io
