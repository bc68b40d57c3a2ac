#include "brennickd/ops/client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/platform.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

namespace {

// A service on every address is reached on the loopback one.
net::ip::address AddressOf(const Options& options, std::string* host)
{
    net::ip::address address = net::ip::make_address(options.address);
    if (address.is_unspecified())
        address = address.is_v6() ? net::ip::address(net::ip::address_v6::loopback())
                                  : net::ip::address(net::ip::address_v4::loopback());
    *host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    *host += ":" + std::to_string(options.port);
    return address;
}

}  // namespace

bool AskService(const Options& options, http::verb verb, const std::string& target, const std::string& body,
                const std::string& token, int* status, nlohmann::json* answer, std::string* message)
{
    std::string host;
    net::ip::address address = AddressOf(options, &host);
    net::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    // A service that was started a moment ago may not listen yet: it is
    // given kWaitSeconds to, and asked once it does.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    // Asynchronous, so that the stream's time limits hold: a blocking call
    // ignores them, and a port that accepts and never answers would keep
    // the command for ever.
    for (;;) {
        stream.expires_after(std::chrono::seconds(kWaitSeconds));
        stream.async_connect(net::ip::tcp::endpoint(address, options.port),
                             [&ec](const beast::error_code& e) { ec = e; });
        io.restart();
        io.run();
        if (!ec || std::chrono::steady_clock::now() >= until) break;
        stream.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (ec) {
        *message = "brennickd does not answer on " + host + " after waiting " + std::to_string(kWaitSeconds) +
                   " seconds for it: " + ec.message() + " (is the service running? " +
                   (platform::kPathSeparator == '\\' ? "sc query brennickd" : "systemctl status brennickd") + ")";
        return false;
    }
    http::request<http::string_body> request{verb, target, 11};
    request.set(http::field::host, host);
    request.set(http::field::authorization, "Bearer " + token);
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    stream.expires_after(std::chrono::seconds(kAnswerSeconds));
    auto exchange = [&](auto& channel) {
        http::async_write(channel, request, [&](const beast::error_code& e, std::size_t) {
            ec = e;
            if (!ec)
                http::async_read(channel, buffer, response, [&ec](const beast::error_code& r, std::size_t) { ec = r; });
        });
    };
    // An HTTPS service is asked over TLS, and believed only with the
    // certificate this machine's configuration names: the shop's authority,
    // else the service's own chain. The name is not checked, since the
    // command reaches it on whichever address it listens.
    // The context is whole before the stream takes its settings from it.
    net::ssl::context tls(net::ssl::context::tls_client);
    std::optional<net::ssl::stream<beast::tcp_stream&>> secure;
    if (!options.tlsCert.empty()) {
        tls.set_verify_mode(net::ssl::verify_peer);
        tls.load_verify_file(options.tlsCa.empty() ? options.tlsCert : options.tlsCa, ec);
        if (ec) {
            *message = "the certificate " + (options.tlsCa.empty() ? options.tlsCert : options.tlsCa) +
                       " cannot be read to check the service's: " + ec.message();
            return false;
        }
        secure.emplace(stream, tls);
        secure->async_handshake(net::ssl::stream_base::client, [&](const beast::error_code& e) {
            ec = e;
            if (!ec) exchange(*secure);
        });
    } else {
        exchange(stream);
    }
    io.restart();
    io.run();
    if (ec == beast::error::timeout) {
        *message = "the service on " + host + " took the connection but gave no answer within " +
                   std::to_string(kAnswerSeconds) + " seconds: is it brennickd, and is it stuck? (" +
                   (platform::kPathSeparator == '\\' ? "sc query brennickd" : "systemctl status brennickd") + ")";
        return false;
    }
    if (ec && ec.category() == net::error::get_ssl_category()) {
        *message = "the service on " + host + " is not believed: " + ec.message() + " (its certificate is not one that " +
                   (options.tlsCa.empty() ? options.tlsCert : options.tlsCa) + " vouches for)";
        return false;
    }
    if (ec) {
        *message = "brennickd does not answer on " + host + ": " + ec.message() + " (is the service running?)";
        return false;
    }
    stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    *status = response.result_int();
    *answer = nlohmann::json::parse(response.body(), nullptr, false);
    return true;
}
