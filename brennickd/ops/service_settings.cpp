/*
 * Turns parsed Options into the api::ServiceSettings the running service uses. ReadServiceSettings
 * checks the permissions of each named token file before reading any of them. It then reads the
 * tokens, builds a TLS context when a certificate is given, copies the origin, host and timing
 * settings, and installs the answer rules through SetAnswerRules. DefaultConfig chooses the
 * configuration path LoadOptions falls back to.
 */
#include "brennickd/ops/service_settings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "platform/process.h"
#include "platform/secret.h"
#include "platform/service.h"

// Reads the whole file and strips trailing newlines, carriage returns and spaces. A 16-character
// token followed by "\r\n" reads as 18 and is kept as 16. Fewer than 16 remaining fails.
bool ReadToken(const std::string& path, std::string* token)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *token = s.str();
    while (!token->empty() && (token->back() == '\n' || token->back() == '\r' || token->back() == ' '))
        token->pop_back();
    return token->size() >= 16;
}

bool ReadServiceSettings(const Options& options, api::ServiceSettings* settings, std::string* reason)
{
    // All permission checks run before any token is read.
    for (const std::string* file : {&options.tokenFile, &options.payTokenFile, &options.monitorTokenFile})
        if (!file->empty() && !platform::SecretFileIsPrivate(*file, reason)) return false;
    for (auto [file, token] : {std::pair{&options.tokenFile, &settings->secrets.admin},
                               std::pair{&options.payTokenFile, &settings->secrets.pay},
                               std::pair{&options.monitorTokenFile, &settings->secrets.monitor}}) {
        if (file->empty()) continue;
        if (!ReadToken(*file, token)) {
            *reason = "the token file " + *file + " cannot be read or holds fewer than 16 characters";
            return false;
        }
    }
    if (!options.tlsCert.empty()) {
        settings->tls = http_io::MakeTlsContext(options.tlsCert, options.tlsKey, reason);
        if (!settings->tls) return false;
    }
    settings->allowedOrigins = options.allowedOrigins;
    settings->allowedHosts = options.allowedHosts;
    settings->waitSeconds = options.waitSeconds;
    // Minutes to seconds: the default 5 becomes 300.
    settings->terminalClockSeconds = options.terminalClockMinutes * 60;
    AnswerRules rules;
    rules.codePage = options.codePage;
    rules.approvedCodes = options.approvedCodes;
    // Reached only once the tokens and TLS have succeeded, so a failed read leaves the earlier
    // rules in place.
    SetAnswerRules(rules);
    return true;
}

std::string DefaultConfig()
{
    std::string installed = platform::ServiceSettingsFolder() + platform::kPathSeparator + "brennickd.conf";
    // On systems other than Windows, the settings folder's file is the default whether or not it
    // exists.
    if (platform::kPathSeparator != '\\') return installed;
    std::error_code ec;
    std::string beside = platform::OwnFolder() + "\\brennickd.conf";
    // On Windows the file beside the program is used only if the installed one is absent and it
    // exists.
    return !std::filesystem::exists(installed, ec) && std::filesystem::exists(beside, ec) ? beside : installed;
}
