// Who a request speaks for, from its Authorization header.
#pragma once

#include <string>

#include "brennickd/auth/tokens.h"

namespace auth {

// The token files' secrets, as the settings in use hold them.
struct Secrets {
    std::string admin;   // opens everything
    std::string pay;     // purchases and their keys only; "" for none
    std::string monitor; // health, status without keys, metrics; "" for none
};

enum class Verdict { kOk, kMissing, kInvalid, kOtherOrigin };

// authorization: the header's value ("" when absent); origin: the Origin
// header's ("" when absent). A paired token opens only from its page.
Verdict Authenticate(const std::string& authorization, const std::string& origin, const Secrets& secrets,
                     TokenBook& tokens, Credential* who);

// A page sees the keys it started, also those its revoked token left
// pending once it has paired again; keys from before owners were kept are
// the admin's.
bool Owns(const Credential& who, const std::string& owner, TokenBook& tokens);

}  // namespace auth
