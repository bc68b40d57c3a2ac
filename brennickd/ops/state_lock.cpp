#include "brennickd/ops/state_lock.h"

#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace {
// Held open, never closed: on POSIX closing any descriptor of the file
// would end the lock.
platform::FileHandle g_held = platform::kNoFile;

// The process that brennickd.lock names, as its holder wrote it.
std::string HolderNamed(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream holder;
    holder << in.rdbuf();
    std::string pid = holder.str().substr(0, 20);
    pid.erase(pid.find_last_not_of("\r\n ") + 1);
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : "";
}

std::string InUse(const std::string& folder, const std::string& pid)
{
    return "another brennickd" + (pid.empty() ? std::string() : " (process " + pid + ")") + " serves the state folder " +
           folder + ": one service per state folder; stop that one first, or give this one a --state of its own";
}
}  // namespace

bool HoldStateFolder(const std::string& folder, std::string* reason)
{
    const std::string path = folder + platform::kPathSeparator + "brennickd.lock";
    unsigned long code = 0;
    // The folder itself is what is held: a lock on a file inside it would
    // end with the file, and a second service would then take the same
    // keys as new.
    platform::LockStatus held = platform::HoldFolder(folder.c_str(), &code);
    if (held == platform::LockStatus::kBusy) {
        *reason = InUse(folder, HolderNamed(path));
        return false;
    }
    if (held == platform::LockStatus::kFailed) {
        char words[256];
        platform::DescribeError(code, words, sizeof words);
        *reason = "the state folder " + folder + " cannot be locked: " + words;
        return false;
    }
    bool created = false;
    platform::FileHandle file = platform::kNoFile;
    if (!platform::MakePrivateFile(path.c_str(), &code) ||
        !platform::OpenResultFile(path.c_str(), &file, &created, &code)) {
        char words[256];
        platform::DescribeError(code, words, sizeof words);
        *reason = "the state folder's lock " + path + " cannot be opened: " + words;
        return false;
    }
    // Where the folder needs no lock of its own (Windows), the file is the
    // hold: it cannot be removed while it is open.
    platform::LockStatus status = platform::TryLockFile(file);
    if (status != platform::LockStatus::kLocked) {
        unsigned long ignored;
        platform::CloseFile(file, &ignored);
        if (status == platform::LockStatus::kFailed) {
            *reason = "the state folder " + folder + " cannot be locked (its file system has no locks)";
            return false;
        }
        *reason = InUse(folder, HolderNamed(path));
        return false;
    }
    std::string pid = std::to_string(platform::ProcessId()) + "\n";
    platform::ReplaceContent(file, pid.data(), pid.size(), &code);
    g_held = file;
    return true;
}
