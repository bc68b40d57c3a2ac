#include "brennickd/auth/credentials.h"

#include <algorithm>
#include <cctype>

namespace auth {

namespace {

// Compares in time that does not depend on where the texts differ (the
// secret is never empty).
bool SameSecret(const std::string& given, const std::string& secret)
{
    std::size_t diff = given.size() ^ secret.size();
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
    return diff == 0;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Verdict Authenticate(const std::string& authorization, const std::string& origin, const Secrets& secrets,
                     TokenBook& tokens, Credential* who)
{
    // The scheme's name is matched without regard to case.
    std::size_t blank = authorization.find(' ');
    if (blank == std::string::npos || Lower(authorization.substr(0, blank)) != "bearer") return Verdict::kMissing;
    std::size_t from = authorization.find_first_not_of(' ', blank);
    std::string token = from == std::string::npos ? "" : authorization.substr(from);
    if (token.empty()) return Verdict::kMissing;
    if (!secrets.admin.empty() && SameSecret(token, secrets.admin)) {
        *who = {true, "admin", ""};
        return Verdict::kOk;
    }
    if (!secrets.pay.empty() && SameSecret(token, secrets.pay)) {
        *who = {false, "pay", ""};
        return Verdict::kOk;
    }
    // A scraper sends no Origin: the monitor's token is bound to none.
    if (!secrets.monitor.empty() && SameSecret(token, secrets.monitor)) {
        *who = {false, "monitor", "", true};
        return Verdict::kOk;
    }
    if (!tokens.Find(token, who)) return Verdict::kInvalid;
    if (origin.empty() || origin != who->origin) return Verdict::kOtherOrigin;
    return Verdict::kOk;
}

bool Owns(const Credential& who, const std::string& owner, TokenBook& tokens)
{
    if (who.admin || (!owner.empty() && owner == who.id)) return true;
    return !owner.empty() && !who.origin.empty() && tokens.RevokedOrigin(owner) == who.origin;
}

}  // namespace auth
