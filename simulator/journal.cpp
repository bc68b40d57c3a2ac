/*
 * Keeps a terminal's state between runs as a small text file. The first line is a header, the
 * second "sequence N", then an optional "last" line of hex fields, then one journal line per
 * operation. LoadState rejects the whole file at its first bad line and gives a fresh state, never
 * a partial one. Alongside it, a counter file shared by all instance ids of the folder holds one
 * number. Every read and write goes through ReadStateFile and ReplaceStateFile.
 */
#include "simulator/journal.h"
#include "simulator/lock.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Version 3 adds the last operation; a version 2 file still reads.
const char* kHeader = "PAYSIM-STATE 3";
// LoadState accepts either header, while SaveState always writes version 3.
const char* kHeaderWithoutLast = "PAYSIM-STATE 2";

// Rejects empty or over-long tokens and any byte at or below space or above '~', so a token never
// splits a space-separated line. Where char is signed, bytes from 0x80 up are negative and fall
// under the first test.
bool ValidToken(const std::string& s, std::size_t maxLength)
{
    if (s.empty() || s.size() > maxLength) return false;
    for (char c : s)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// Texts that may hold anything go as hex digits, "-" when empty.
std::string ToHex(const std::string& text)
{
    // The "-" keeps the line's field count fixed. It cannot clash with real hex: "AB" becomes
    // "4142".
    if (text.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Only lowercase digits are accepted. maxLength counts decoded bytes, so "3030" decodes to "00"
// and passes a maximum of 2. An odd length is rejected.
bool FromHex(const std::string& hex, std::string* text, std::size_t maxLength)
{
    text->clear();
    if (hex == "-") return true;
    if (hex.size() % 2 != 0 || hex.size() / 2 > maxLength) return false;
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
    }
    return true;
}

// All nine first fields are required and the operation must be 1 to 3. Each field has its own
// maximum, and one that fails leaves present false.
bool ReadLast(std::istringstream& s, LastOperation* last)
{
    std::string code, text, amount, currency, rrn, auth, trace, slip;
    if (!(s >> last->operation >> code >> text >> amount >> currency >> rrn >> auth >> trace >> slip))
        return false;
    last->present = last->operation >= 1 && last->operation <= 3 &&
                    FromHex(code, &last->responseCode, 2) && FromHex(text, &last->text, 80) &&
                    FromHex(amount, &last->amount, 13) && FromHex(currency, &last->currency, 4) &&
                    FromHex(rrn, &last->rrn, 13) && FromHex(auth, &last->authCode, 9) &&
                    FromHex(trace, &last->traceId, 61) && FromHex(slip, &last->slip, 50);
    // Older files end here: the date and time stay unknown.
    std::string date, time;
    // When only a date is found, the extraction fails and the entry stays present without date or
    // time.
    if (last->present && s >> date >> time)
        last->present = FromHex(date, &last->date, 6) && FromHex(time, &last->time, 6);
    return last->present;
}

}  // namespace

// Each character outside [A-Za-z0-9_-] becomes '_', so "a/b c" gives "paysim-a_b_c.state". An
// empty id gives "paysim-default.state".
std::string StateFilePath(const std::string& instanceId)
{
    const char* dir = std::getenv("PAYSIM_STATE_DIR");
    fs::path folder = (dir && *dir) ? fs::path(dir) : fs::path(DefaultStateFolder());
    std::string name = "paysim-";
    if (instanceId.empty()) name += "default";
    for (char c : instanceId) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        name += plain ? c : '_';
    }
    return (folder / (name + ".state")).string();
}

TerminalState LoadState(const std::string& path, std::uint64_t freshSequence)
{
    TerminalState fresh;
    fresh.sequence = freshSequence;

    std::string content;
    // A missing or unreadable file reads as empty, fails the header test and gives the fresh
    // state.
    std::istringstream in(ReadStateFile(path, &content) ? content : std::string());
    std::string line;
    if (!std::getline(in, line) || (line != kHeader && line != kHeaderWithoutLast))
        return fresh;

    TerminalState state;
    if (!std::getline(in, line)) return fresh;
    {
        std::istringstream s(line);
        std::string word;
        // The second line must be exactly the word "sequence" and a number.
        if (!(s >> word >> state.sequence) || word != "sequence") return fresh;
    }
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream s(line);
        if (line.compare(0, 5, "last ") == 0) {
            std::string word;
            s >> word;
            if (!ReadLast(s, &state.last)) return fresh;
            continue;
        }
        JournalEntry e;
        int cancelled = 0;
        // Every journal line has eight fields. A refund with no purchase carries "-", which passes
        // ValidToken like any token.
        if (!(s >> e.rrn >> e.operation >> e.amount >> e.currency >> e.authCode >> cancelled >>
              e.refunded >> e.original))
            return fresh;
        // A purchase cannot have more refunded than its amount.
        if (!ValidToken(e.rrn, 12) || !ValidToken(e.currency, 4) || !ValidToken(e.authCode, 6) ||
            !ValidToken(e.original, 13) || (e.operation != 1 && e.operation != 2) ||
            (cancelled != 0 && cancelled != 1) || e.refunded > e.amount)
            return fresh;
        e.cancelled = cancelled == 1;
        state.journal.push_back(e);
        // More than 100000 entries is treated as a damaged file.
        if (state.journal.size() > 100000) return fresh;
    }
    return state;
}


// rrn, currency, authCode and original go out raw, not in hex. They must be space-free tokens
// within LoadState's lengths, or the next load falls back to fresh.
bool SaveState(const std::string& path, const TerminalState& state)
{
    std::ostringstream out;
    out << kHeader << "\nsequence " << state.sequence << "\n";
    if (state.last.present) {
        const LastOperation& l = state.last;
        out << "last " << l.operation << ' ' << ToHex(l.responseCode) << ' ' << ToHex(l.text) << ' '
            << ToHex(l.amount) << ' ' << ToHex(l.currency) << ' ' << ToHex(l.rrn) << ' '
            << ToHex(l.authCode) << ' ' << ToHex(l.traceId) << ' ' << ToHex(l.slip) << ' ' << ToHex(l.date) << ' '
            << ToHex(l.time) << "\n";
    }
    for (const JournalEntry& e : state.journal)
        out << e.rrn << ' ' << e.operation << ' ' << e.amount << ' ' << e.currency << ' '
            << e.authCode << ' ' << (e.cancelled ? 1 : 0) << ' ' << e.refunded << ' '
            << (e.original.empty() ? "-" : e.original) << "\n";
    return ReplaceStateFile(path, out.str());
}

std::string CounterFilePath(const std::string& statePath)
{
    // The counter sits in the state file's folder, so every instance id there shares it.
    return (fs::path(statePath).parent_path() / "paysim-counter").string();
}

std::uint64_t LoadCounter(const std::string& path, std::uint64_t fresh)
{
    std::string content;
    std::istringstream in(ReadStateFile(path, &content) ? content : std::string());
    std::string word;
    std::uint64_t counter = 0;
    // "PAYSIM-COUNTER 42" gives 42. Anything else, including a missing file, gives the caller's
    // fresh value.
    if (in >> word >> counter && word == "PAYSIM-COUNTER") return counter;
    return fresh;
}

bool SaveCounter(const std::string& path, std::uint64_t counter)
{
    return ReplaceStateFile(path, "PAYSIM-COUNTER " + std::to_string(counter) + "\n");
}
