/*
 * Keeps the tokens that pages got by pairing, as SHA-256 hashes in a JSON file in the state
 * folder, plus the pending one-time codes in memory. NewCode issues a code, Pair spends one and
 * mints a random token, Find hashes a presented token to look it up. Every method that touches
 * byHash_, codes_ or wrong_ holds mutex_. Changes are made on a copy of byHash_, written by Save,
 * and swapped in only when the write succeeded, so memory never holds a token the file lacks; Save
 * writes to path_, which Open sets.
 */
#include "brennickd/auth/tokens.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brennickd/runner/journal_search.h"
#include "platform/platform.h"
#include "platform/secret.h"

std::string RandomHex(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    if (!platform::RandomBytes(random.data(), random.size())) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two hex digits, high half first: 0xA7 gives "a7", so 32 bytes give 64
    // characters.
    for (unsigned char b : random) out += {hex[b >> 4], hex[b & 15]};
    return out;
}

namespace {

const char kFileName[] = "brennickd-tokens.json";

// Six digits, each of the million equally likely.
std::string RandomDigits()
{
    for (;;) {
        std::uint32_t n = 0;
        if (!platform::RandomBytes(&n, sizeof n)) return "";
        // 4294000000 is 4294 times a million, so each remainder below it is equally likely; the
        // 967296 values above are drawn again.
        if (n >= 4294000000U) continue;
        char s[8];
        std::snprintf(s, sizeof s, "%06u", static_cast<unsigned>(n % 1000000U));
        return s;
    }
}

}  // namespace

bool TokenBook::Open(const std::string& folder, std::string* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = folder + platform::kPathSeparator + kFileName;
    std::ifstream in(path_, std::ios::binary);
    // A file that cannot be opened, missing or not, counts as none paired.
    if (!in) return true;   // none paired yet
    std::stringstream text;
    text << in.rdbuf();
    // Parsing without exceptions yields a discarded value for malformed text, which is not an
    // array and so is refused.
    nlohmann::json all = nlohmann::json::parse(text.str(), nullptr, false);
    if (!all.is_array()) {
        *reason = "the paired tokens in " + path_ + " cannot be read: not what brennickd writes";
        return false;
    }
    for (const nlohmann::json& t : all) {
        // Entries without a string hash are skipped; missing fields take defaults, the scope
        // "pay".
        if (!t.is_object() || !t.contains("hash") || !t["hash"].is_string()) continue;
        byHash_[t["hash"]] = {t.value("id", ""), t.value("scope", "pay"), t.value("origin", ""),
                              t.value("created", ""), t.value("revoked", false)};
    }
    return true;
}

bool TokenBook::Save(const std::map<std::string, Record>& byHash)
{
    nlohmann::json all = nlohmann::json::array();
    for (const auto& [hash, r] : byHash) {
        all.push_back({{"id", r.id}, {"scope", r.scope}, {"origin", r.origin}, {"created", r.created},
                       {"hash", hash}});
        if (r.revoked) all.back()["revoked"] = true;
    }
    // A new file, on disk, then renamed over the old one: a crash leaves
    // the one or the other, never half of each.
    std::string fresh = path_ + ".new";
    {
        // The service's own, whatever the umask: who may write it may pair.
        std::remove(fresh.c_str());
        unsigned long ignored = 0;
        // The file is created private before the stream writes into it; its error code is not
        // used.
        if (!platform::MakePrivateFile(fresh.c_str(), &ignored)) return false;
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << all.dump(1) << "\n";
        if (!out) {
            std::remove(fresh.c_str());
            return false;
        }
    }
    platform::FileHandle file = platform::kNoFile;
    // Reopening and flushing puts the bytes on disk before the rename; on any failure the new file
    // is removed and the old one stays.
    bool durable = platform::OpenForAppend(fresh.c_str(), &file) && platform::FlushFile(file);
    unsigned long ignored = 0;
    if (file != platform::kNoFile) platform::CloseFile(file, &ignored);
    std::error_code ec;
    if (durable) std::filesystem::rename(fresh, path_, ec);
    if (!durable || ec) {
        std::remove(fresh.c_str());
        return false;
    }
    unsigned long error = 0;
    // Any result but kFailed for the folder entry counts as saved.
    return platform::FlushFolderEntryChecked(path_.c_str(), &error) != platform::FlushResult::kFailed;
}

std::string TokenBook::NewCode(bool admin, Clock::time_point now)
{
    std::string digits = RandomDigits();
    if (digits.empty()) return "";
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back({digits, admin, now + std::chrono::seconds(kCodeSeconds)});
    // A new code clears the wrong-try count, so issuing one reopens pairing after a lockout.
    wrong_ = 0;
    return digits;
}

TokenBook::Paired TokenBook::Pair(const std::string& code, const std::string& origin, std::string* token,
                                  Credential* made, Clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // After five wrong codes every call is refused until NewCode runs.
    if (wrong_ >= kWrongCodes) return Paired::kTooManyTries;
    auto it = codes_.begin();
    while (it != codes_.end() && !(it->digits == code && it->expires > now)) ++it;
    if (it == codes_.end()) {
        // The fifth wrong try also voids every pending code.
        if (++wrong_ >= kWrongCodes) codes_.clear();
        return Paired::kBadCode;
    }
    bool admin = it->admin;
    // The code is spent before the token is made, so a failure below still uses it up.
    codes_.erase(it);   // one use, whatever follows
    *token = RandomHex(32);
    std::string id = "t-" + RandomHex(4);
    // "t-" and four bytes as hex make ten characters; anything shorter means the random source
    // gave nothing.
    if (token->empty() || id.size() != 10) return Paired::kNotRecorded;
    auto all = byHash_;
    Record record{id, admin ? "admin" : "pay", origin, JournalTimeNow()};
    all[platform::Sha256Hex(*token)] = record;
    if (!Save(all)) return Paired::kNotRecorded;
    byHash_.swap(all);
    *made = {admin, id, origin};
    return Paired::kDone;
}

bool TokenBook::Find(const std::string& token, Credential* found)
{
    std::string hash = platform::Sha256Hex(token);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = byHash_.find(hash);
    // Revoked records stay in the map for RevokedOrigin but never authenticate.
    if (hash.empty() || it == byHash_.end() || it->second.revoked) return false;
    *found = {it->second.scope == "admin", it->second.id, it->second.origin};
    return true;
}

nlohmann::json TokenBook::List()
{
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json all = nlohmann::json::array();
    for (const auto& [hash, r] : byHash_)
        if (!r.revoked)
            all.push_back({{"id", r.id}, {"scope", r.scope}, {"origin", r.origin}, {"created", r.created}});
    return all;
}

bool TokenBook::Revoke(const std::string& id, bool* recorded)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto all = byHash_;
    bool found = false;
    for (auto& [hash, r] : all) {
        // Every unrevoked record with that id is marked, not only the first.
        if (r.id != id || r.revoked) continue;
        r.revoked = true;
        found = true;
    }
    *recorded = !found || Save(all);
    if (found && *recorded) byHash_.swap(all);
    return found;
}

std::string TokenBook::RevokedOrigin(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [hash, r] : byHash_)
        if (r.revoked && r.id == id) return r.origin;
    return "";
}
