// What brennickd needs to pay, checked at start (a failure ends the start)
// and at every health request: Brennick and the library present, the
// exchange and journal folders writable by this service.
#pragma once

#include <string>
#include <system_error>
#include <vector>

struct Check {
    std::string name;     // "brennick", "library", "exchange", "journal"
    bool ok = true;
    std::string problem;  // a sentence naming the setting and the reason
};

// What a folder check saw, for the sentence that tells it.
struct FolderFacts {
    std::error_code reach;    // looking the folder up failed
    bool isFolder = true;     // something is there, and it is a folder
    std::error_code write;    // a file could not be made in it
    bool underUnit = false;   // run as systemd's unit, in its sandbox
};

// The sentence for a folder this service cannot use, "" when it can. Under
// the package's unit a folder that a shell sees may be hidden from the
// service (ProtectHome) or read-only to it (ReadWritePaths): it says so and
// what to do, instead of calling a folder that exists absent.
std::string FolderProblem(const std::string& what, const std::string& folder, const FolderFacts& facts);

// Brennick's settings as the last check read them: what an administrator
// compares with what they meant to set.
struct SettingsInUse {
    std::string library;    // LocationPath
    std::string exchange;   // the folder of the result files
    std::string journal;    // JournalPath; "" for none
    bool unattended = false;
};

// Reads Brennick's settings afresh: a change of them shows at once. seen,
// where given, gets the settings read. The first check, "settings", says
// whether they could be read at all.
std::vector<Check> CheckInstallation(const std::string& brennick, SettingsInUse* seen = nullptr);

// True for the terminal simulator that ships with Brennick (paysim.dll,
// libpaysim.so): it approves without moving money, and a fleet's
// monitoring must be able to find a register left on it.
bool IsSimulator(const std::string& library);
