/*
 * Decides whether the terminal's account of its last operation settles exactly one unknown payment
 * on a lane. SettleFromLast finds the single unknown key whose masked trace id matches the
 * terminal's, then Unproven checks lane, start order, rival runs, operation kind, amount,
 * currency, the terminal's clock and the RRN, and the first rule broken becomes the proof's
 * reason. Journal times with an offset become epoch milliseconds; the terminal's local time and
 * the payment's start are compared as zone-less wall seconds.
 */
#include "brennickd/core/last_operation.h"

#include <cstdio>
#include <cstdlib>

#include "brennickd/core/json_read.h"

namespace core {

namespace {

// Names a request may use for operation codes; OperationCode and OperationName both read this one
// table.
const struct {
    const char* name;
    int code;
} kOperationNames[] = {{"purchase", 1}, {"refund", 2}, {"cancel", 3}, {"end-of-day", 7}, {"last", 8}};

// Days since 1970 of a civil date (Howard Hinnant's algorithm).
long long DaysOf(long long y, long long m, long long d)
{
    // Years are counted from March, so January and February belong to the year before and the leap
    // day ends a year; the epoch itself sums to 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}

bool Digits(const std::string& text, std::size_t at, std::size_t n, long long* value)
{
    if (at + n > text.size()) return false;
    *value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

// Seconds of a wall-clock time, counted as if it were UTC: the terminal
// and the payment's start are both local times, compared without a zone.
bool WallSeconds(long long y, long long mo, long long d, long long h, long long mi, long long s, long long* out)
{
    // Checks each field's range only; a second of 60 is accepted as a leap second, and Digits
    // never yields a negative.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    *out = DaysOf(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

// The payment's start as wall-clock seconds, from the journal's format.
bool StartedWall(const std::string& started, long long* out)
{
    long long y, mo, d, h, mi, s;
    // Needs at least "YYYY-MM-DDTHH:MM:SS"; anything past position 19 is ignored here, so a
    // fraction or offset leaves the wall time unchanged.
    if (started.size() < 19 || started[4] != '-' || started[7] != '-' || started[10] != 'T' ||
        !Digits(started, 0, 4, &y) || !Digits(started, 5, 2, &mo) || !Digits(started, 8, 2, &d) ||
        !Digits(started, 11, 2, &h) || !Digits(started, 14, 2, &mi) || !Digits(started, 17, 2, &s))
        return false;
    return WallSeconds(y, mo, d, h, mi, s, out);
}

// The terminal's date (YYMMDD) and time (HHMMSS) as wall-clock seconds.
bool TerminalWall(const std::string& date, const std::string& time, long long* out)
{
    long long y, mo, d, h, mi, s;
    if (date.size() != 6 || time.size() != 6 || !Digits(date, 0, 2, &y) || !Digits(date, 2, 2, &mo) ||
        !Digits(date, 4, 2, &d) || !Digits(time, 0, 2, &h) || !Digits(time, 2, 2, &mi) || !Digits(time, 4, 2, &s))
        return false;
    return WallSeconds(2000 + y, mo, d, h, mi, s, out);
}

// A whole number of minor units as a request or an answer carries it.
std::string Units(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) return std::to_string(value.get<unsigned long long>());
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (!value.is_string()) return "";
    std::string s = value.get<std::string>();
    std::size_t first = s.find_first_not_of('0');
    // Only plain digits pass: "0221" gives "221", "000" gives "0", while "" or "-5" give "", so
    // differently padded texts compare equal.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return "";
    return first == std::string::npos ? "0" : s.substr(first);
}

std::string Named(const nlohmann::json& operation)
{
    return operation.is_string() ? operation.get<std::string>() : operation.dump();
}

// The first rule that the terminal's answer does not meet for key; "" when
// it meets them all.
std::string Unproven(const LastFacts& f, const OperationInfo& key)
{
    const nlohmann::json& told = f.told;
    const std::string lane = key.lane.empty() ? "the default lane" : "lane " + key.lane;
    // Lanes compare as texts, so the default lane "" matches only ""; the lane text above serves
    // only the message about other runs.
    if (key.lane != f.question.lane) return "the question was asked on another lane";
    long long keyStart = 0, asked = 0;
    if (!EpochMs(key.started, &keyStart) || !EpochMs(f.question.started, &asked))
        return "the payment's or the question's start time cannot be read";
    // The question must start strictly after the payment; equal times refuse.
    if (asked <= keyStart) return "the question started before the payment";
    for (const LaneRun& r : f.laneRuns) {
        // A run that only asked moves no money, and the payment's and the question's own runs,
        // found by run id or key, are no rivals.
        if (r.asksOnly || (!r.run.empty() && (r.run == key.run || r.run == f.question.run))) continue;
        if (!r.key.empty() && (r.key == key.key || r.key == f.question.key)) continue;
        long long at = 0;
        // A run whose start cannot be read may have been anywhere.
        if (!EpochMs(r.started, &at) || (at > keyStart && at < asked))
            return "another run (" + (r.key.empty() ? "run " + r.run : "key " + r.key) + ", " + r.started +
                   ") used " + lane + " after the payment: the terminal's last operation may be that one";
    }
    // Both sides go through OperationCode, so "purchase" and 1 count as the same kind.
    const int kind = OperationCode(Field(told, "last_operation"));
    if (kind < 0) return "the terminal did not say which kind of operation its last one was";
    if (kind != OperationCode(key.operation))
        return "the terminal's last operation was a " + Named(Field(told, "last_operation")) + ", the payment a " +
               Named(key.operation);
    const std::string amount = Units(Field(told, "amount"));
    // A missing amount on either side refuses; told "0221" and a payment of "221" match.
    if (amount.empty() || amount != Units(nlohmann::json(key.amount)))
        return "the terminal's last operation was for an amount of " + (amount.empty() ? "none" : amount) +
               ", the payment for " + (key.amount.empty() ? "none" : key.amount);
    // A payment that named no currency took the terminal's own.
    const std::string currency = Units(Field(told, "currency"));
    // Both currencies go through Units, so "0643" and "643" match and a non-digit text reads as
    // none.
    if (!key.currency.empty() && currency != Units(nlohmann::json(key.currency)))
        return "the terminal's last operation was in currency " + (currency.empty() ? "none" : currency) +
               ", the payment in " + key.currency;
    long long terminal = 0, started = 0;
    if (!TerminalWall(Text(told, "terminal_date"), Text(told, "terminal_time"), &terminal))
        return "the terminal told no date and time of its last operation";
    if (!StartedWall(key.started, &started)) return "the payment's start time cannot be read";
    // The terminal may be up to clockAllowanceSeconds behind: with 300 and a payment started at
    // 14:30:00, a terminal time of 14:25:00 passes and 14:24:59 refuses; later terminal times
    // always pass.
    if (terminal < started - f.clockAllowanceSeconds)
        return "the terminal's last operation is from " + Text(told, "terminal_date") + " " +
               Text(told, "terminal_time") + ", before the payment started";
    const std::string rrn = Text(told, "rrn");
    // A decline may come without an RRN; an approval must carry one.
    if (rrn.empty() && Text(told, "state") == "approved") return "the terminal told no RRN for its approval";
    for (const RrnHolder& h : f.rrnHolders) {
        // Holders that are the question itself, the payment's key or either run are the same
        // operation; any other holder refuses at once.
        if (h.key == f.question.key || (!h.run.empty() && (h.run == key.run || h.run == f.question.run))) continue;
        if (!h.key.empty() && h.key == key.key) continue;
        return "its RRN " + rrn + " is the answer of " + (h.key.empty() ? "run " + h.run + " in the journal" : "key " + h.key);
    }
    return "";
}

}  // namespace

int OperationCode(const nlohmann::json& operation)
{
    if (operation.is_string()) {
        const std::string& name = operation.get_ref<const std::string&>();
        for (const auto& n : kOperationNames)
            if (name == n.name) return n.code;
        return -1;
    }
    // Any integer from 0 to the int maximum is returned as is, even one missing from the table;
    // negatives and larger numbers give -1.
    if (operation.is_number_integer() && operation.get<long long>() >= 0 && operation.get<long long>() <= 2147483647LL)
        return static_cast<int>(operation.get<long long>());
    return -1;
}

nlohmann::json OperationName(int code)
{
    for (const auto& n : kOperationNames)
        if (n.code == code) return n.name;
    return code;
}

bool IsLastOperation(const nlohmann::json& operation)
{
    return OperationCode(operation) == kLastOperationCode;
}

bool EpochMs(const std::string& text, long long* ms)
{
    long long wall = 0;
    if (!StartedWall(text, &wall)) return false;
    std::size_t at = 19;
    long long fraction = 0;
    if (at < text.size() && text[at] == '.') {
        if (!Digits(text, at + 1, 3, &fraction)) return false;
        at += 4;
    }
    long long offset = 0;
    if (at < text.size()) {
        long long h = 0, m = 0;
        // An offset must be "+HH:MM" or "-HH:MM" and end the text.
        if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':' ||
            !Digits(text, at + 1, 2, &h) || !Digits(text, at + 4, 2, &m))
            return false;
        // A time of 10:00:00 with offset +02:00 gives 08:00:00 UTC, then times 1000 plus the
        // fraction.
        offset = (h * 60 + m) * 60 * (text[at] == '-' ? -1 : 1);
    }
    *ms = (wall - offset) * 1000 + fraction;
    return true;
}

Proof SettleFromLast(const LastFacts& f)
{
    Proof proof;
    const nlohmann::json& told = f.told;
    const std::string state = Text(told, "state");
    // Anything but a final approval or decline, a missing state included, settles nothing.
    if (state != "approved" && state != "declined") {
        proof.why = "the terminal told no operation (the question's answer is " + (state.empty() ? "none" : state) + ")";
        return proof;
    }
    const std::string traceId = Text(told, "trace_id");
    if (traceId.empty()) {
        proof.why = "the terminal's last operation carries no trace id";
        return proof;
    }
    std::vector<const OperationInfo*> named;
    // The question's own key is never a candidate; both trace ids go through TraceKey so they meet
    // in the same masked form.
    for (const OperationInfo& u : f.unknowns)
        if (u.key != f.question.key && !u.traceId.empty() && TraceKey(u.traceId) == TraceKey(traceId))
            named.push_back(&u);
    if (named.empty()) {
        proof.why = "no unknown payment of this lane carries the terminal's trace id";
        return proof;
    }
    // Two or more matches cannot be told apart by this answer, so none is settled.
    if (named.size() > 1) {
        proof.why = std::to_string(named.size()) +
                    " unknown payments of this lane carry the terminal's trace id: a person closes them";
        return proof;
    }
    const OperationInfo& key = *named.front();
    proof.why = Unproven(f, key);
    if (!proof.why.empty()) return proof;

    proof.key = key.key;
    proof.settled = key;
    // A started run with no exit code and no report lines gives MakeAnswer's base answer for the
    // key; the terminal's own fields then overwrite it.
    RunReport cutOff;
    cutOff.started = true;
    proof.answer = MakeAnswer(key, cutOff);
    // Only fields the terminal actually told are copied; the rest keep what MakeAnswer set.
    for (const char* field : {"state", "rc", "text", "rrn", "auth_code", "amount", "currency", "card", "card_type",
                              "slip", "terminal_date", "terminal_time"})
        if (told.contains(field)) proof.answer[field] = told[field];
    proof.answer["run"] = key.run.empty() ? nlohmann::json() : nlohmann::json(key.run);
    proof.answer["resolved_by"] = {{"key", f.question.key}, {"run", Text(told, "run")}};
    proof.answer.erase("resolve");
    // Masking comes last, after the told fields were copied in.
    MaskCardData(&proof.answer);
    return proof;
}

void NoteProof(const Proof& proof, nlohmann::json* questionAnswer)
{
    (*questionAnswer)["settled"] = !proof.key.empty();
    if (!proof.key.empty())
        (*questionAnswer)["settled_key"] = proof.key;
    else
        (*questionAnswer)["why"] = proof.why;
}

nlohmann::json WithoutTerminalDetails(const nlohmann::json& questionAnswer)
{
    nlohmann::json shown = nlohmann::json::object();
    // Only these fields pass, so the terminal's amount, RRN, card, slip and response code stay
    // out; a non-object answer gives {}.
    for (const char* field : {"key", "state", "operation", "lane", "run", "started", "terminal_date", "terminal_time",
                              "settled", "why", "exit", "outcome", "library_fault"})
        if (questionAnswer.is_object() && questionAnswer.contains(field)) shown[field] = questionAnswer[field];
    return shown;
}

}  // namespace core
