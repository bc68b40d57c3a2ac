/*
 * Checks a register's JSON body against a fixed table of fields and turns it into Brennick's
 * switch words. The body is parsed twice: once into a value to read, and once through an event
 * handler that spots a key repeated inside one object, which the parsed value alone would not
 * show. Each field present is checked by Fits for its kind and width, then appended as its switch
 * prefix plus its text. Every refusal goes through Fail with status 400, and the two refusals of a
 * well-formed body raise it to 422 afterwards.
 */
#include "brennickd/core/request.h"

#include <cctype>
#include <set>

#include "brennickd/core/last_operation.h"

namespace {

enum class Kind { kDigits, kCode, kText, kLane };

struct Field {
    const char* name;
    const char* switchName;
    Kind kind;
    std::size_t maxLength;   // the record field's width, as Brennick takes it
};

// The switches come out in this table's order, after the operation's /o word, whatever order the
// body lists them in. Besides operation, these names are the only keys a body may hold.
const Field kFields[] = {
    {"amount", "/a", Kind::kDigits, 13},
    {"original_amount", "/h", Kind::kDigits, 13},
    {"currency", "/c", Kind::kDigits, 4},
    {"rrn", "/r", Kind::kCode, 13},
    {"auth_code", "/v", Kind::kCode, 9},
    {"original_date_time", "/f", Kind::kDigits, 13},
    {"terminal_id", "/i", Kind::kCode, 9},
    {"trace_id", "/b", Kind::kText, 61},
    {"lane", "/quarnid", Kind::kLane, 19},
};

// True when v has 1 to maxLength characters, each allowed by kind: "221" fits kDigits with 13,
// while "" and a 14-digit amount do not.
bool Fits(const std::string& v, Kind kind, std::size_t maxLength)
{
    if (v.empty() || v.size() > maxLength) return false;
    // Each byte is taken as unsigned char so the ctype calls never see a negative value. kText
    // admits printable ASCII only, so every byte of a multi-byte UTF-8 character fails it.
    for (unsigned char c : v) {
        bool ok = false;
        switch (kind) {
        case Kind::kDigits: ok = std::isdigit(c) != 0; break;
        case Kind::kCode: ok = std::isalnum(c) != 0; break;
        case Kind::kLane: ok = std::isalnum(c) != 0 || c == '-' || c == '_'; break;
        // No blank (it ends a value), no '/' (it starts a switch), no quote.
        case Kind::kText: ok = c > 0x20 && c < 0x7f && c != '/' && c != '"'; break;
        }
        if (!ok) return false;
    }
    return true;
}

// Finds a key that an object of the text holds twice.
class DuplicateKeys : public nlohmann::json_sax<nlohmann::json> {
public:
    bool found = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override
    {
        // Each open object gets its own key set, so a key reused in a nested object is no repeat:
        // {"a":1,"b":{"a":2}} passes, {"a":1,"a":2} does not.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override
    {
        // Returning false once a repeat is found stops the scan early; only found is read
        // afterwards.
        found = found || !keys_.back().insert(k).second;
        return !found;
    }
    bool end_object() override
    {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    std::vector<std::set<std::string>> keys_;
};

// Always returns false, so a caller can return Fail(...) directly; status is set back to 400 each
// time.
bool Fail(RequestError* error, const std::string& message, const std::string& field)
{
    error->message = message;
    error->field = field;
    error->status = 400;
    return false;
}

}  // namespace

bool IsValidKey(const std::string& key)
{
    return Fits(key, Kind::kLane, 64);
}

bool ParseOperationRequest(const std::string& body, OperationRequest* request, RequestError* error)
{
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return Fail(error, "the body is not a JSON object", "");
    DuplicateKeys duplicates;
    nlohmann::json::sax_parse(body, &duplicates);
    if (duplicates.found) return Fail(error, "a field is given twice", "");

    for (const auto& item : j.items()) {
        bool known = item.key() == "operation";
        for (const Field& f : kFields) known = known || item.key() == f.name;
        if (!known) return Fail(error, "unknown field", item.key());
    }

    // The switch list and the recorded values start empty, so nothing from an earlier use of the
    // same request carries over.
    request->switches.clear();
    request->lane.clear();
    request->traceId.clear();
    request->currency.clear();
    request->amount.clear();
    if (!j.contains("operation")) return Fail(error, "an operation is required", "operation");
    const nlohmann::json& op = j["operation"];
    const int code = core::OperationCode(op);
    if (code < 0)
        return Fail(error, "purchase, refund, cancel, end-of-day or an operation code", "operation");
    request->switches.push_back("/o" + std::to_string(code));
    request->operation = op;
    // The trace id that settles an unknown payment is the terminal's alone:
    // a question that names one could choose what it settles.
    if (code == core::kLastOperationCode)
        for (const auto& item : j.items())
            if (item.key() != "operation" && item.key() != "lane") {
                Fail(error, "the last operation is asked with the operation and the lane only", item.key());
                error->status = 422;
                return false;
            }

    for (const Field& f : kFields) {
        if (!j.contains(f.name)) continue;
        const nlohmann::json& v = j[f.name];
        std::string text;
        // Non-negative JSON integers parse as unsigned and are written in decimal, so 221 and
        // "221" give the same switch. A negative or fractional number is refused as a wrong type.
        if (v.is_number_unsigned() && f.kind == Kind::kDigits)
            text = std::to_string(v.get<unsigned long long>());
        else if (v.is_string())
            text = v.get<std::string>();
        else
            return Fail(error, f.kind == Kind::kDigits ? "a whole number or a string of digits" : "a string",
                        f.name);
        if (!Fits(text, f.kind, f.maxLength)) {
            const char* what = f.kind == Kind::kDigits ? "digits"
                               : f.kind == Kind::kCode ? "letters and digits"
                               : f.kind == Kind::kLane ? "letters, digits, '-' and '_'"
                                                       : "printable characters without blank, '/' or '\"'";
            // For example, a 14-digit amount is refused with "1 to 13 digits".
            return Fail(error, "1 to " + std::to_string(f.maxLength) + " " + what, f.name);
        }
        // Prefix and value form one word, so "/a" and "221" become "/a221"; a lane gives
        // "/quarnid" followed by its text.
        request->switches.push_back(f.switchName + text);
        if (f.kind == Kind::kLane) request->lane = text;
        if (std::string(f.name) == "trace_id") request->traceId = text;
        if (std::string(f.name) == "currency") request->currency = text;
        if (std::string(f.name) == "amount") request->amount = text;
    }
    // A purchase or refund of nothing moves no money: the terminal is never
    // asked.
    if ((code == core::OperationCode("purchase") || code == core::OperationCode("refund")) && !request->amount.empty() &&
        request->amount.find_first_not_of('0') == std::string::npos) {
        // Only a given amount made entirely of zeros is refused here, "0" and "000" alike; an
        // absent amount skips this check.
        Fail(error, "an amount of 0 pays nothing", "amount");
        error->status = 422;
        return false;
    }
    // The dump is taken rather than the body text: nlohmann's objects keep their keys sorted and
    // dump drops whitespace, so bodies that differ only in key order or spacing compare equal.
    request->canonical = j.dump();
    return true;
}
