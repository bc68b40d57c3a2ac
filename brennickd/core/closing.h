// Closing an unknown payment by a person: what the terminal could not
// settle, the cashier or the administrator decides from the terminal's
// screen or slip, with a reason that stays with the key.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace core {

struct Closing {
    std::string as;       // "not-charged", "approved" or "declined"
    std::string reason;   // why, in the person's words
};

// Reads {"as": ..., "reason": ...}; false with the words and the field.
bool ParseClosing(const nlohmann::json& body, Closing* closing, std::string* error, std::string* field);

// Only an answer that says nobody knows how the payment ended closes.
bool MayClose(const nlohmann::json& answer);

// The key's answer once closed: what it said before, its state "closed",
// and who closed it as what, when and why.
nlohmann::json ClosedAnswer(const nlohmann::json& unknown, const Closing& closing, const std::string& by,
                            const std::string& at);

}  // namespace core
