#include "brennickd/ops/log.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "brennickd/runner/journal_search.h"
#include "platform/platform.h"
#include "platform/service.h"

namespace {
std::mutex g_lines;
platform::FileHandle g_file = platform::kNoFile;
std::string g_path;
unsigned long long g_size = 0;
unsigned long long g_lost = 0;
unsigned long long g_rotateAt = kLogFileBytes;

// A rotation that could not make its new file is tried again after this
// much more.
constexpr unsigned long long kRotationRetryBytes = 64ULL * 1024;

// Under g_lines. The new file is made before the old one is moved aside:
// where none can be made (no inode or no room left), the lines go on into
// the old one, and the rotation is tried again a little later, so that the
// log never goes quiet.
void Rotate()
{
    const std::string fresh = g_path + ".new";
    std::error_code ec;
    std::filesystem::remove(fresh, ec);
    unsigned long ignored = 0;
    platform::FileHandle next = platform::kNoFile;
    if (!platform::MakePrivateFile(fresh.c_str(), &ignored) || !platform::OpenForAppend(fresh.c_str(), &next)) {
        std::filesystem::remove(fresh, ec);
        g_rotateAt = g_size + kRotationRetryBytes;
        return;
    }
    std::filesystem::remove(g_path + ".1", ec);
    std::filesystem::rename(g_path, g_path + ".1", ec);
    if (!ec) std::filesystem::rename(fresh, g_path, ec);
    if (ec) {
        // Whichever name the files have now, the old one still takes lines.
        platform::CloseFile(next, &ignored);
        std::filesystem::remove(fresh, ec);
        g_rotateAt = g_size + kRotationRetryBytes;
        return;
    }
    platform::CloseFile(g_file, &ignored);
    g_file = next;
    g_size = 0;
    g_rotateAt = kLogFileBytes;
}
}  // namespace

unsigned long long LogLinesLost()
{
    std::lock_guard<std::mutex> lock(g_lines);
    return g_lost;
}

bool LogToFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_lines);
    g_path = path;
    std::error_code ec;
    g_size = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    g_rotateAt = kLogFileBytes;
    unsigned long ignored = 0;
    return platform::MakePrivateFile(path.c_str(), &ignored) && platform::OpenForAppend(path.c_str(), &g_file);
}

namespace {
void Write(const std::string& text, const char* mark, bool toStandardError = true)
{
    std::lock_guard<std::mutex> lock(g_lines);
    std::string line = JournalTimeNow() + " brennickd: " + text + "\n";
    std::string marked = mark + line;
    // A reader of standard error that has gone away fails the write; the
    // signal it would raise is ignored (platform::IgnoreBrokenPipes).
    if (toStandardError && (std::fputs(marked.c_str(), stderr) < 0 || std::fflush(stderr) != 0)) {
        ++g_lost;
        std::clearerr(stderr);
    }
    if (g_file == platform::kNoFile) {
        if (!g_path.empty()) ++g_lost;
        return;
    }
    // Rotated before the line that would take the file past its bound.
    if (g_size + line.size() > g_rotateAt && g_size > 0) Rotate();
    if (!platform::AppendLine(g_file, line.data(), line.size())) {
        ++g_lost;
        return;
    }
    g_size += line.size();
}
}  // namespace

void LogLine(const std::string& text)
{
    Write(text, "");
}

void LogWarning(const std::string& text)
{
    Write(text, platform::WarningPrefix());
    platform::ReportServiceWarning("brennickd", text);
}

void LogLineTo(const std::string& text, bool warning, bool toStandardError)
{
    Write(text, warning ? platform::WarningPrefix() : "", toStandardError);
}
