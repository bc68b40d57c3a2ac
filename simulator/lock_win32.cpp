/*
 * Windows form of the state folder's lock and file access. The lock is an exclusive byte-range
 * lock on paysim.lock beside the state, held from LockStateFolder until UnlockStateFolder. State
 * files are read whole and replaced by writing a ".new" file and renaming it over the old one.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "simulator/lock.h"

long LockStateFolder(const std::string& path)
{
    std::string lock = (std::filesystem::path(path).parent_path() / "paysim.lock").string();
    HANDLE h = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED whole = {};
    // Without the fail-immediately flag this waits for another run's lock. One byte at offset 0 is
    // locked, and it need not exist in the file.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &whole)) {
        CloseHandle(h);
        return -1;
    }
    return reinterpret_cast<long>(h);
}

std::string DefaultStateFolder()
{
    // The temporary folder of Windows is the user's own.
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec).string();
}

bool ReadStateFile(const std::string& path, std::string* content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    *content = s.str();
    return true;
}

bool ReplaceStateFile(const std::string& path, const std::string& content)
{
    std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code ec;
    // If the rename fails, the old file is removed and the rename tried once more. The result
    // reflects that second attempt.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(path, ec);
        std::filesystem::rename(temporary, path, ec);
    }
    return !ec;
}

void UnlockStateFolder(long lock)
{
    // -1 is LockStateFolder's failure value, so a lock never taken is never released.
    if (lock == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED whole = {};
    UnlockFileEx(h, 0, 1, 0, &whole);
    CloseHandle(h);
}
