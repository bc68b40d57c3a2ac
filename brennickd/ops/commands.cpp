/*
 * Carries out the command-line uses that run no service: making a token file and the configuration
 * that names it, and sending one administrator's request to the running service, then printing its
 * answer. MakeToken writes the token and, where asked, either a new configuration or a
 * monitor-token-file line in an existing one. AskRunningService reads the admin token, picks one
 * request by the command, and turns the JSON answer into lines on standard output. Every failure
 * goes through Fail, so it reaches both standard error and the service manager and ends with the
 * code 2.
 */
#include "brennickd/ops/commands.h"

#include <boost/beast/http/verb.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "brennickd/auth/tokens.h"
#include "brennickd/core/json_read.h"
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

namespace {

// The configuration names the monitor's token once; a line an
// administrator wrote stays as it is.
int NameMonitorToken(const Options& options)
{
    {
        // A line counts when, after leading spaces or tabs, it starts with the 18 characters of
        // monitor-token-file; a line commented out with # does not count. A configuration that
        // cannot be opened yields no lines, so the name is appended to it.
        std::ifstream in(options.configFile, std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            std::size_t start = line.find_first_not_of(" \t");
            if (start != std::string::npos && line.compare(start, 18, "monitor-token-file") == 0) return 0;
        }
    }
    std::string ending;
    {
        // Opened at its end to look at the last byte: a file that does not end in a newline gets
        // one first, so the appended setting starts a line of its own, while an empty or missing
        // file gets none.
        std::ifstream in(options.configFile, std::ios::binary | std::ios::ate);
        if (in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            if (in.get() != '\n') ending = "\n";
        }
    }
    // Appending leaves every line already in the file as it was.
    std::ofstream out(options.configFile, std::ios::binary | std::ios::app);
    out << ending << "monitor-token-file = " << options.makeToken << "\n";
    out.close();
    if (!out) return Fail("the configuration file " + options.configFile + " cannot be written");
    return 0;
}

}  // namespace

int MakeToken(const Options& options)
{
    std::string message, existing;
    // A token file that can be read is kept, so running this again leaves the token in use
    // unchanged.
    if (!ReadToken(options.makeToken, &existing)) {
        std::string token = RandomHex(32);
        // An empty result means that no random source answered.
        if (token.empty()) return Fail("the system has no random source");
        if (!platform::WriteSecretFile(options.makeToken, token + "\n", &message)) return Fail(message);
    }
    std::error_code ec;
    // A monitor token only adds its name to the configuration: it never writes a new
    // configuration, nor token-file or state lines.
    if (options.scope == "monitor" && !options.configFile.empty()) return NameMonitorToken(options);
    // An existing configuration is never rewritten, and without --config-file only the token is
    // made.
    if (options.configFile.empty() || std::filesystem::exists(options.configFile, ec)) return 0;
    // The state folder is the token file's own folder, so that a later pair, reading this
    // configuration, finds the same token and state as the service.
    std::string folder = std::filesystem::path(options.makeToken).parent_path().string();
    std::ofstream out(options.configFile, std::ios::binary);
    out << "# brennickd: one \"name = value\" per line, the long options without \"--\".\n"
        << "token-file = " << options.makeToken << "\nstate = " << folder << "\n";
    out.close();
    if (!out) return Fail("the configuration file " + options.configFile + " cannot be written");
    return 0;
}

namespace {

// What the running service says of itself, for an administrator at the
// machine: health, each check, and every payment that needs a person.
void PrintStatus(const nlohmann::json& status)
{
    // Health needs checks to be an object whose every value is the string ok, so an answer without
    // checks prints NOT HEALTHY.
    const nlohmann::json& checks = core::Field(status, "checks");
    bool ok = checks.is_object();
    for (const auto& check : checks.items()) ok = ok && check.value() == "ok";
    std::printf("brennickd %s: %s%s\n", core::Text(status, "version").c_str(), ok ? "healthy" : "NOT HEALTHY",
                core::Field(status, "simulator") == true ? ", on the simulator: no money moves" : "");
    for (const auto& check : checks.items())
        std::printf("  %-10s %s\n", check.key().c_str(),
                    check.value().is_string() ? check.value().get<std::string>().c_str() : "?");
    const nlohmann::json& settings = core::Field(status, "settings");
    if (settings.is_object())
        std::printf("library %s\nexchange folder %s\njournal %s\n", core::Text(settings, "library", "-").c_str(),
                    core::Text(settings, "exchange", "-").c_str(),
                    core::Text(settings, "journal", "none (JournalPath is empty)").c_str());
    // The figures a fleet's monitoring scrapes, for a person at the machine.
    const nlohmann::json& figures = core::Field(status, "figures");
    const nlohmann::json& lanes = core::Field(figures, "lanes");
    if (lanes.is_object() && !lanes.empty())
        std::printf("operations since the service started (the last approval: as long as the state keeps it)\n");
    if (lanes.is_object())
        for (const auto& lane : lanes.items()) {
            // Each lane gets one line with a count for all five end states, 0 where the answer has
            // none, e.g. "lane (default): 3 approved 0 declined 0 not-started 0 unknown 0 closed;
            // last approval 42 s ago".
            std::string line = "  lane " + (lane.key().empty() ? std::string("(default)") : lane.key()) + ":";
            for (const char* state : {"approved", "declined", "not-started", "unknown", "closed"})
                line += " " + std::to_string(core::Integer(lane.value(), state, 0)) + " " + state;
            // A missing age reads as -1 and, like any negative one, prints that no approval is
            // kept.
            long long age = core::Integer(lane.value(), "last_approval_seconds", -1);
            line += age < 0 ? "; no approval kept" : "; last approval " + std::to_string(age) + " s ago";
            std::printf("%s\n", line.c_str());
        }
    const nlohmann::json& busy = core::Field(status, "busy_lanes");
    // A busy_lanes or unknown that is not an array counts as none.
    std::size_t running = busy.is_array() ? busy.size() : 0;
    std::printf("%zu operation%s running\n", running, running == 1 ? "" : "s");
    const nlohmann::json& unknown = core::Field(status, "unknown");
    std::size_t count = unknown.is_array() ? unknown.size() : 0;
    // The hint for closing is printed only when there is at least one payment to close.
    std::printf("%zu payment%s nobody knows the end of%s\n", count, count == 1 ? "" : "s",
                count == 0 ? "" : ": look at the terminal, then brennickd close KEY --as ... --reason ...");
    for (std::size_t i = 0; i < count; ++i) {
        const nlohmann::json& u = unknown[i];
        // The amount prints only when it is an integer; anything else prints -.
        const nlohmann::json& amount = core::Field(u, "amount");
        std::printf("  %s  lane %s  trace %s  amount %s  since %s\n", core::Text(u, "key").c_str(),
                    core::Text(u, "lane", "-").c_str(), core::Text(u, "trace_id", "-").c_str(),
                    amount.is_number_integer() ? std::to_string(amount.get<long long>()).c_str() : "-",
                    core::Text(u, "since").c_str());
    }
}

}  // namespace

int AskRunningService(const Options& options)
{
    std::string token, message;
    // Every request carries the administrator's token, so nothing is sent without a readable token
    // file.
    if (!ReadToken(options.tokenFile, &token))
        return Fail("the token file " + options.tokenFile + " cannot be read (the administrator's is needed)");
    namespace http = boost::beast::http;
    int status = 0;
    nlohmann::json answer;
    bool asked = false;
    // The command picks one request: pair, status and close by name, then a token to revoke, and
    // any other command lists the tokens.
    if (options.command == "pair")
        asked = AskService(options, http::verb::post, "/v1/pairing-codes",
                           nlohmann::json{{"scope", options.scope}}.dump(), token, &status, &answer, &message);
    else if (options.command == "status")
        asked = AskService(options, http::verb::get, "/v1/status", "", token, &status, &answer, &message);
    else if (options.command == "close")
        asked = AskService(options, http::verb::post, "/v1/operations/" + options.closeKey + "/close",
                           nlohmann::json{{"as", options.closeAs}, {"reason", options.closeReason}}.dump(), token,
                           &status, &answer, &message);
    else if (!options.revoke.empty())
        asked = AskService(options, http::verb::delete_, "/v1/tokens/" + options.revoke, "", token, &status,
                           &answer, &message);
    else
        asked = AskService(options, http::verb::get, "/v1/tokens", "", token, &status, &answer, &message);
    if (!asked) return Fail(message);
    // A status of 300 or more, or a body that did not parse as a JSON object (parsing without
    // exceptions gives a discarded value), fails with the service's error text where it sent one.
    if (status >= 300 || !answer.is_object())
        return Fail("brennickd answered " + std::to_string(status) + ": " +
                    (answer.is_object() ? core::Text(answer, "error") : std::string("no JSON")));
    if (options.command == "status") {
        PrintStatus(answer);
    } else if (options.command == "close") {
        std::printf("closed %s as %s\n", options.closeKey.c_str(), core::Text(answer, "closed_as").c_str());
    } else if (options.command == "pair") {
        // The minutes come from the integer division of kCodeSeconds by 60.
        std::printf("pairing code %s for a %s token: valid for %d minutes, once, from a page of an allowed "
                    "origin\n",
                    core::Text(answer, "code").c_str(), options.scope.c_str(), TokenBook::kCodeSeconds / 60);
    } else if (!options.revoke.empty()) {
        std::printf("revoked %s\n", options.revoke.c_str());
    } else {
        const nlohmann::json& tokens = core::Field(answer, "tokens");
        // A tokens field that is not an array prints no lines and still succeeds.
        for (std::size_t i = 0; tokens.is_array() && i < tokens.size(); ++i)
            std::printf("%s  %-5s  %s  %s\n", core::Text(tokens[i], "id").c_str(), core::Text(tokens[i], "scope").c_str(),
                        core::Text(tokens[i], "created").c_str(), core::Text(tokens[i], "origin").c_str());
    }
    return 0;
}

