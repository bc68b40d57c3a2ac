/*
 * Gives requests and responses header lookups that ignore ASCII case, and builds JSON answers with
 * a status; a response's Set keeps at most one header of each name.
 */
#include "brennickd/api/api_types.h"

#include <algorithm>
#include <cctype>

namespace api {

namespace {

// Lengths are compared first, which also keeps std::equal from reading past the end of b.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string ApiRequest::Header(const std::string& name) const
{
    // The first match wins; a header with an empty value also yields "", which only Has tells
    // apart from a missing one.
    for (const auto& [n, v] : headers)
        if (SameName(n, name)) return v;
    return "";
}

bool ApiRequest::Has(const std::string& name) const
{
    for (const auto& h : headers)
        if (SameName(h.first, name)) return true;
    return false;
}

void ApiResponse::Set(const std::string& name, const std::string& value)
{
    // Every header of that name in any case goes first, so Set("Content-Type") after
    // "content-type" leaves one.
    Erase(name);
    headers.emplace_back(name, value);
}

void ApiResponse::Erase(const std::string& name)
{
    headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); }),
                  headers.end());
}

std::string ApiResponse::Header(const std::string& name) const
{
    for (const auto& [n, v] : headers)
        if (SameName(n, name)) return v;
    return "";
}

ApiResponse Error(int status, const std::string& text, const std::string& field)
{
    ApiResponse r;
    r.status = status;
    r.body = {{"error", text}};
    // The field key is left out when the field is empty.
    if (!field.empty()) r.body["field"] = field;
    return r;
}

ApiResponse Json(int status, nlohmann::json body)
{
    ApiResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace api
