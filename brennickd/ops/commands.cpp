#include "brennickd/ops/commands.h"

#include <boost/beast/http/verb.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "brennickd/auth/tokens.h"
#include "brennickd/ops/client.h"
#include "brennickd/ops/service_settings.h"
#include "platform/secret.h"
#include "platform/service.h"

int Fail(const std::string& message)
{
    std::fprintf(stderr, "brennickd: %s\n", message.c_str());
    platform::ReportServiceError("brennickd", message);
    return 2;
}

int MakeToken(const Options& options)
{
    std::string message, existing;
    if (!ReadToken(options.makeToken, &existing)) {
        std::string token = RandomHex(32);
        if (token.empty()) return Fail("the system has no random source");
        if (!platform::WriteSecretFile(options.makeToken, token + "\n", &message)) return Fail(message);
    }
    std::error_code ec;
    if (options.configFile.empty() || std::filesystem::exists(options.configFile, ec)) return 0;
    std::string folder = std::filesystem::path(options.makeToken).parent_path().string();
    std::ofstream out(options.configFile, std::ios::binary);
    out << "# brennickd: one \"name = value\" per line, the long options without \"--\".\n"
        << "token-file = " << options.makeToken << "\nstate = " << folder << "\n";
    out.close();
    if (!out) return Fail("the configuration file " + options.configFile + " cannot be written");
    return 0;
}

int AskRunningService(const Options& options)
{
    std::string token, message;
    if (!ReadToken(options.tokenFile, &token))
        return Fail("the token file " + options.tokenFile + " cannot be read (the administrator's is needed)");
    namespace http = boost::beast::http;
    int status = 0;
    nlohmann::json answer;
    bool asked = false;
    if (options.command == "pair")
        asked = AskService(options, http::verb::post, "/v1/pairing-codes",
                           nlohmann::json{{"scope", options.scope}}.dump(), token, &status, &answer, &message);
    else if (!options.revoke.empty())
        asked = AskService(options, http::verb::delete_, "/v1/tokens/" + options.revoke, "", token, &status,
                           &answer, &message);
    else
        asked = AskService(options, http::verb::get, "/v1/tokens", "", token, &status, &answer, &message);
    if (!asked) return Fail(message);
    if (status >= 300 || !answer.is_object())
        return Fail("brennickd answered " + std::to_string(status) + ": " +
                    (answer.is_object() ? answer.value("error", "") : std::string("no JSON")));
    if (options.command == "pair") {
        std::printf("pairing code %s for a %s token: valid for %d minutes, once, from a page of an allowed "
                    "origin\n",
                    answer.value("code", "").c_str(), options.scope.c_str(), TokenBook::kCodeSeconds / 60);
    } else if (!options.revoke.empty()) {
        std::printf("revoked %s\n", options.revoke.c_str());
    } else {
        for (const nlohmann::json& t : answer["tokens"])
            std::printf("%s  %-5s  %s  %s\n", t.value("id", "").c_str(), t.value("scope", "").c_str(),
                        t.value("created", "").c_str(), t.value("origin", "").c_str());
    }
    return 0;
}

