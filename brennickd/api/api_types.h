// A request and its answer as the handlers see them: no transport, so that
// every rule of the API is reached by a unit test without a socket.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace api {

struct ApiRequest {
    std::string method;   // "GET", "POST", "OPTIONS", "DELETE", ...
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case); "" when there is none.
    std::string Header(const std::string& name) const;
    bool Has(const std::string& name) const;
};

struct ApiResponse {
    int status = 200;
    nlohmann::json body;   // null: no body (a preflight's answer)
    std::string text;      // a body that is no JSON (the metrics): where body is null,
                           // sent as it is, with the Content-Type among headers
    std::vector<std::pair<std::string, std::string>> headers;

    void Set(const std::string& name, const std::string& value);
    void Erase(const std::string& name);
    std::string Header(const std::string& name) const;
};

using Reply = std::function<void(ApiResponse)>;

// An answer in words: {"error": text[, "field": field]}.
ApiResponse Error(int status, const std::string& text, const std::string& field = "");
ApiResponse Json(int status, nlohmann::json body);

}  // namespace api
