// Between Beast's messages and the API's transport-free ones.
#pragma once

#include <boost/beast/http.hpp>

#include "brennickd/api/api_types.h"

namespace http_io {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

api::ApiRequest ToApi(const Request& request);
// JSON, never cached, keep-alive as the request asked.
Response FromApi(const api::ApiResponse& answer, unsigned version, bool keepAlive);

}  // namespace http_io
