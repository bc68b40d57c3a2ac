/*
 * Creates, checks and hashes token files on POSIX. WriteSecretFile creates a new file, gives it
 * mode 0640 and the named group where that group exists, then writes and syncs it, deleting it
 * again on failure. SecretFileIsPrivate and OthersMayWrite judge a path only by the "other" bits
 * of its stat mode. Sha256Hex hashes through OpenSSL's EVP into hex, GiveToServiceUser changes the
 * owner only when running as root, and MachineName reads the host name.
 */
#include "platform/secret.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool WriteSecretFile(const std::string& path, const std::string& text, std::string* message)
{
    // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link at path, so an earlier token
    // is never overwritten. The 0640 here is cut down by the umask, which is why fchmod sets it
    // again.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        *message = path + ": " + std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0640);
    if (const group* g = ::getgrnam("brennick")) {
        if (::fchown(fd, static_cast<uid_t>(-1), g->gr_gid) != 0) {
            // Not a member, not root: the owner alone reads it, still private.
        }
    }
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok) *message = path + ": " + std::strerror(errno);
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // Removing a half-written file lets a later attempt succeed, since O_EXCL would refuse it.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool SecretFileIsPrivate(const std::string& path, std::string* reason)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;   // its reading says why
    // Writability is tested first, so a file with mode 0666 gets the write reason, not the read
    // one.
    if ((st.st_mode & S_IWOTH) != 0) {
        *reason = "the token file " + path + " may be written by anybody: chmod o-w " + path;
        return false;
    }
    if ((st.st_mode & S_IROTH) == 0) return true;
    *reason = "the token file " + path + " may be read by anybody: chmod o-r " + path;
    return false;
}

bool OthersMayWrite(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

std::string Sha256Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest gives an empty string, not a partial one.
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two characters, high nibble first: 0xA7 gives "a7", so SHA-256's 32 bytes
    // give 64 characters.
    for (unsigned int i = 0; i < size; ++i) out += {hex[digest[i] >> 4], hex[digest[i] & 15]};
    return out;
}

}  // namespace platform

namespace platform {

bool GiveToServiceUser(const std::string& path, const std::string& user)
{
    const passwd* owner = ::getpwnam(user.c_str());
    // An unknown user or a process that is not root counts as nothing to do and returns true.
    if (owner == nullptr || ::geteuid() != 0) return true;
    return ::chown(path.c_str(), owner->pw_uid, static_cast<gid_t>(-1)) == 0;
}

std::string MachineName()
{
    char name[256] = {};
    // Passing one byte less than the buffer keeps its last byte zero, so the name is terminated
    // even when gethostname cuts it short.
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace platform
