// Reading JSON that came from outside the program's own hands (a request,
// a stored answer, a report line): a field of another type than expected
// reads as absent, never as an exception in the middle of a payment.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace core {

// The text of object[name]; fallback when object is no object or the field
// is missing or not a text.
std::string Text(const nlohmann::json& object, const char* name, const std::string& fallback = "");
// The field itself, or null.
const nlohmann::json& Field(const nlohmann::json& object, const char* name);
// An integer field; fallback as for Text.
std::int64_t Integer(const nlohmann::json& object, const char* name, std::int64_t fallback);
// A JSON text parsed; null (not an exception) for anything unreadable.
nlohmann::json Parse(const std::string& text);

}  // namespace core
