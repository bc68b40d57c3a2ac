/*
 * Checks a person's request to close a payment, lets only an "unknown" answer be closed, and
 * builds the closed answer from the old one. ParseClosing reads the body, MayClose guards the
 * stored answer, and ClosedAnswer produces what replaces it.
 */
#include "brennickd/core/closing.h"

#include "brennickd/core/answer.h"
#include "brennickd/core/json_read.h"

namespace core {

namespace {
constexpr std::size_t kReasonLimit = 500;
}  // namespace

bool ParseClosing(const nlohmann::json& body, Closing* closing, std::string* error, std::string* field)
{
    if (!body.is_object()) {
        *error = "the body is a JSON object: {\"as\": ..., \"reason\": ...}";
        field->clear();
        return false;
    }
    // Any field beyond the two refuses the whole body, and that field is named.
    for (const auto& item : body.items()) {
        if (item.key() != "as" && item.key() != "reason") {
            *error = "unknown field " + item.key();
            *field = item.key();
            return false;
        }
    }
    closing->as = Text(body, "as");
    // A missing or non-text "as" reads as "" and is refused here.
    if (closing->as != "not-charged" && closing->as != "approved" && closing->as != "declined") {
        *error = "\"as\" is not-charged, approved or declined";
        *field = "as";
        return false;
    }
    closing->reason = Text(body, "reason");
    // Characters, not bytes: a reason in Cyrillic is as long as one in Latin.
    std::size_t characters = 0;
    bool printable = !closing->reason.empty();
    for (unsigned char c : closing->reason) {
        printable = printable && c >= 0x20 && c != 0x7f;
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
        // counts as one; bytes from 0x80 up pass the printable test, so only ASCII controls and
        // DEL refuse.
        characters += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    printable = printable && characters <= kReasonLimit;
    if (!printable) {
        *error = "a reason is required: up to 500 characters, no control characters";
        *field = "reason";
        return false;
    }
    return true;
}

bool MayClose(const nlohmann::json& answer)
{
    // A closed answer is no longer "unknown", so it cannot be closed twice.
    return Text(answer, "state") == "unknown";
}

nlohmann::json ClosedAnswer(const nlohmann::json& unknown, const Closing& closing, const std::string& by,
                            const std::string& at)
{
    // A stored answer that is not an object still yields a closed answer, holding the new fields
    // alone.
    nlohmann::json a = unknown.is_object() ? unknown : nlohmann::json::object();
    a["state"] = "closed";
    a["closed_as"] = closing.as;
    a["closed_reason"] = closing.reason;
    a["closed_by"] = by;
    a["closed_at"] = at;
    a.erase("resolve");
    // A person's words may hold a card number read off a slip.
    MaskCardData(&a);
    return a;
}

}  // namespace core
