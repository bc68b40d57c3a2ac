/*
 * Lookups on JSON from outside that give a fallback or null where the field is missing or of
 * another type, and never throw.
 */
#include "brennickd/core/json_read.h"

namespace core {

const nlohmann::json& Field(const nlohmann::json& object, const char* name)
{
    // One shared null, so the reference handed back stays valid after the call returns.
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

std::string Text(const nlohmann::json& object, const char* name, const std::string& fallback)
{
    const nlohmann::json& field = Field(object, name);
    return field.is_string() ? field.get<std::string>() : fallback;
}

std::int64_t Integer(const nlohmann::json& object, const char* name, std::int64_t fallback)
{
    const nlohmann::json& field = Field(object, name);
    return field.is_number_integer() ? field.get<std::int64_t>() : fallback;
}

nlohmann::json Parse(const std::string& text)
{
    // With exceptions off, bad text parses to a discarded value; that becomes an ordinary null.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_discarded() ? nlohmann::json() : parsed;
}

}  // namespace core
