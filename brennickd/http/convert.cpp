#include "brennickd/http/convert.h"

namespace http_io {

api::ApiRequest ToApi(const Request& request)
{
    api::ApiRequest r;
    r.method = std::string(request.method_string());
    r.target = std::string(request.target());
    for (const auto& field : request) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    r.body = request.body();
    return r;
}

Response FromApi(const api::ApiResponse& answer, unsigned version, bool keepAlive)
{
    Response r(static_cast<http::status>(answer.status), version);
    if (!answer.body.is_null()) {
        r.set(http::field::content_type, "application/json");
        r.set(http::field::cache_control, "no-store");
        // Texts the library wrote in a code page of its own may not be
        // UTF-8: replaced, never an exception while an answer leaves.
        r.body() = answer.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else if (!answer.text.empty()) {
        r.set(http::field::cache_control, "no-store");
        r.body() = answer.text;
    }
    for (const auto& [name, value] : answer.headers) r.set(name, value);
    r.keep_alive(keepAlive);
    r.prepare_payload();
    return r;
}

}  // namespace http_io
