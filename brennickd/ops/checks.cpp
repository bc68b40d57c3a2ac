/*
 * Checks before a run that Brennick's installation can be used by this service: its settings read,
 * the Brennick program and payment library exist, and the exchange and journal folders and any
 * result or journal files already there can be written. Each finding becomes a Check of name, ok
 * flag and problem text. Folder checks gather facts by really creating and removing a probe file,
 * then FolderProblem turns the facts into one message, adding systemd-specific hints when the
 * service runs as a unit. CheckInstallation reads the settings first and stops there if that
 * fails, since every later path comes from them.
 */
#include "brennickd/ops/checks.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "paylib/settings.h"
#include "platform/platform.h"
#include "platform/service.h"

namespace fs = std::filesystem;

namespace {

Check FilePresent(const std::string& name, const std::string& what, const std::string& path)
{
    Check c{name, true, ""};
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        c.ok = false;
        // An error code tells an unreachable path apart from one that is simply absent.
        c.problem = what + " " + path + (ec ? " cannot be reached: " + ec.message() : " is not there");
    }
    return c;
}

// Writable by this service: a file made and removed again.
Check FolderWritable(const std::string& name, const std::string& what, const std::string& folder)
{
    FolderFacts facts;
    facts.underUnit = platform::RunAsSystemdUnit();
    fs::file_status status = fs::status(folder, facts.reach);
    // Folder-ness is only known when the status lookup succeeded.
    if (!facts.reach) facts.isFolder = fs::is_directory(status);
    if (!facts.reach && facts.isFolder) {
        // A random name keeps concurrent checks from colliding with each other or with a real
        // file.
        fs::path probe = fs::path(folder) / ("brennickd-check-" + std::to_string(std::random_device{}()) + ".tmp");
        std::FILE* out = std::fopen(probe.string().c_str(), "wb");
        if (out == nullptr) {
            // errno from fopen is kept, so a read-only mount maps to read_only_file_system and
            // gets its own advice.
            facts.write = std::error_code(errno, std::generic_category());
        } else {
            std::fclose(out);
            std::error_code ignored;
            fs::remove(probe, ignored);
        }
    }
    std::string problem = FolderProblem(what, folder, facts);
    return Check{name, problem.empty(), problem};
}

// A file that a run writes, where it exists already: opened for writing as
// the run would, not emptied. A file left by another user of the folder
// that this service cannot write stops every payment of the lane.
void FileWritable(Check* c, const std::string& what, const std::string& path)
{
    std::error_code ec;
    // Nothing to test once the folder check failed or when the file does not exist yet; a run will
    // create it.
    if (!c->ok || !fs::exists(path, ec)) return;
    platform::FileHandle file = platform::kNoFile;
    bool created = false;
    unsigned long code = 0;
    bool opened = what == "journal file" ? platform::OpenForAppend(path.c_str(), &file)
                                         : platform::OpenResultFile(path.c_str(), &file, &created, &code);
    if (opened) {
        platform::CloseFile(file, &code);
        return;
    }
    // Falls back to the platform's last error when the opener left no code.
    if (code == 0) code = platform::LastErrorCode();
    char words[256];
    platform::DescribeError(code, words, sizeof words);
    c->ok = false;
    c->problem = "the " + what + " " + path + " cannot be opened for writing by this service: " + words;
}

}  // namespace

std::string FolderProblem(const std::string& what, const std::string& folder, const FolderFacts& facts)
{
    const std::string named = what + " " + folder;
    auto under = [&folder](const char* top) {
        std::size_t n = std::strlen(top);
        // Matches the top folder itself or anything below it: "/home" and "/home/ann" match,
        // "/homework" does not.
        return folder.compare(0, n, top) == 0 && (folder.size() == n || folder[n] == '/');
    };
    bool hiddenHome = under("/home") || under("/root") || under("/run/user");
    // Reachability is reported before folder type and writability, so only the first problem found
    // is named.
    if (facts.reach) {
        if (facts.underUnit && hiddenHome)
            return named + " cannot be reached by this service (" + facts.reach.message() +
                   "): its unit hides /home, /root and /run/user from it (ProtectHome=yes), though a shell "
                   "sees the folder; use the shared exchange folder /var/lib/brennick/exchange, which the "
                   "package makes for the group brennick";
        if (facts.reach == std::errc::no_such_file_or_directory) return named + " is not there";
        return named + " cannot be reached by this service: " + facts.reach.message();
    }
    if (!facts.isFolder) return named + " is not a folder";
    if (!facts.write) return "";
    if (facts.underUnit && facts.write == std::errc::read_only_file_system)
        return named + " is read-only to this service: its unit lets it write only its ReadWritePaths "
                       "(/var/lib/brennick/exchange, /var/log/brennick); use one of them, or add the folder to "
                       "ReadWritePaths (systemctl edit brennickd)";
    return named + " cannot be written by this service: " + facts.write.message();
}

bool IsSimulator(const std::string& library)
{
    std::string name = fs::path(library).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A case-insensitive prefix test: "/opt/LibPaySim.so" lowercases to "libpaysim.so" and
    // matches.
    return name.rfind("paysim", 0) == 0 || name.rfind("libpaysim", 0) == 0;
}

std::vector<Check> CheckInstallation(const std::string& brennick, SettingsInUse* seen)
{
    // Brennick's settings live in globals of its own.
    static std::mutex settings;
    // The settings are global state, so concurrent checks are serialized around reading them.
    std::lock_guard<std::mutex> lock(settings);
    std::vector<Check> checks;
    if (ReadInstallationSettings() != 0) {
        checks.push_back({"settings", false, std::string("Brennick's settings cannot be read: ") + g_errorText});
        return checks;
    }
    checks.push_back({"settings", true, ""});
    checks.push_back(FilePresent("brennick", "Brennick (--brennick)", brennick));
    checks.push_back(FilePresent("library", "the payment library (LocationPath)", g_libraryPath));
    std::string exchange = g_outputExDatPath;
    std::size_t separator = exchange.find_last_of(platform::kPathSeparator);
    // The exchange folder is the directory of the extended result file; a path with no separator
    // leaves it empty, and "." is used instead.
    exchange.resize(separator == std::string::npos ? 0 : separator);
    if (seen != nullptr) *seen = SettingsInUse{g_libraryPath, exchange.empty() ? "." : exchange, g_journalFolder,
                                               g_unattendedSetting};
    checks.push_back(FolderWritable("exchange", "the exchange folder (ExchangePath)", exchange.empty() ? "." : exchange));
    // Each result file's check lands on the exchange check, so the first unwritable file marks it
    // failed and later ones are skipped.
    for (const char* file : {g_outputDatPath, g_outputExDatPath, g_outputExTxtPath})
        FileWritable(&checks.back(), "result file", file);
    if (g_journalFolder[0] != '\0') {
        checks.push_back(FolderWritable("journal", "the journal folder (JournalPath)", g_journalFolder));
        platform::LocalTime t = platform::LocalNow();
        char name[40];
        // Today's journal name in local time, brennick-YYYYMMDD.jsonl, is the file a run would
        // append to.
        std::snprintf(name, sizeof name, "brennick-%04d%02d%02d.jsonl", t.year, t.month, t.day);
        FileWritable(&checks.back(), "journal file",
                     std::string(g_journalFolder) + platform::kPathSeparator + name);
    }
    return checks;
}
