// One connection: requests read with limits on headers, body, fields and
// time; each handed to the router; answers written in order. Written for
// any stream that Beast reads from: a TCP stream, or TLS over one.
#pragma once

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "brennickd/api/router.h"
#include "brennickd/http/convert.h"

namespace http_io {

constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;
constexpr std::size_t kFieldCountLimit = 64;

// Open connections, for the listener's cap.
extern std::atomic<int> g_openSessions;

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    // buffer: what was read before the session began (a TLS handshake's
    // or a protocol detector's leftovers).
    Session(Stream stream, int readTimeoutSeconds, api::Router* router, boost::beast::flat_buffer buffer = {})
        : stream_(std::move(stream)), buffer_(std::move(buffer)), readTimeout_(readTimeoutSeconds), router_(router)
    {
        ++g_openSessions;
    }
    ~Session() { --g_openSessions; }

    void Start()
    {
        boost::asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Read(); });
    }

private:
    void Read()
    {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(kBodyLimit);
        boost::beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(readTimeout_));
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](boost::beast::error_code ec, std::size_t) { self->OnRead(ec); });
    }

    void Refuse(int status, const char* error)
    {
        // What was read of the headers gives the origin its CORS headers.
        Write(FromApi(router_->Refusal(ToApi(parser_->get()), status, error), 11, false));
    }

    void OnRead(boost::beast::error_code ec)
    {
        if (ec == http::error::body_limit) return Refuse(413, "the body is over 16 KiB");
        if (ec == http::error::header_limit) return Refuse(431, "the headers are over 8 KiB");
        if (ec) return Close();
        Request request = parser_->release();
        std::size_t fields = 0;
        for (auto it = request.begin(); it != request.end(); ++it) ++fields;
        if (fields > kFieldCountLimit)
            return Write(FromApi(router_->Refusal(ToApi(request), 431, "more than 64 header fields"), 11, false));
        // A payment takes as long as it takes.
        boost::beast::get_lowest_layer(stream_).expires_never();
        auto self = this->shared_from_this();
        const unsigned version = request.version();
        const bool keepAlive = request.keep_alive();
        router_->Handle(ToApi(request), [self, version, keepAlive](api::ApiResponse answer) {
            Response response = FromApi(answer, version, keepAlive);
            boost::asio::post(self->stream_.get_executor(), [self, response = std::move(response)]() mutable {
                self->Write(std::move(response));
            });
        });
    }

    void Write(Response response)
    {
        auto shared = std::make_shared<Response>(std::move(response));
        boost::beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(readTimeout_));
        http::async_write(stream_, *shared,
                          [self = this->shared_from_this(), shared](boost::beast::error_code ec, std::size_t) {
                              if (ec || !shared->keep_alive()) return self->Close();
                              self->Read();
                          });
    }

    void Close()
    {
        boost::beast::error_code ignored;
        auto& socket = boost::beast::get_lowest_layer(stream_).socket();
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }

    Stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    int readTimeout_;
    api::Router* router_;
};

}  // namespace http_io
