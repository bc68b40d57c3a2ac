// brennickd's token files: made readable by their owner and the service
// only, and refused where anybody may read them. Each side implements it.
#pragma once

#include <string>

namespace platform {

// Writes text to a new file at path (an existing one is not replaced):
// POSIX mode 0640 and the group "brennick" where it exists; Windows only
// Administrators and the system (the service's account) may read it.
bool WriteSecretFile(const std::string& path, const std::string& text, std::string* message);
// False with a reason when others than the owner and its group may read
// the file (POSIX); Windows leaves that to the file's ACL.
bool SecretFileIsPrivate(const std::string& path, std::string* reason);
// True where anybody may write the file or folder (POSIX): what it says
// could be changed by any user of the machine. False on Windows, which
// leaves that to the ACL.
bool OthersMayWrite(const std::string& path);
// POSIX: where the process may (root) and the user exists, makes user the
// owner of path, which keeps its mode: a key that the service reads and
// nobody else. True where nothing was to be done (Windows: the folder's
// ACL decides); false when the change failed.
bool GiveToServiceUser(const std::string& path, const std::string& user);
// The machine's name, "" where it cannot be told: in the name of a shop's
// certificate authority, so that a tablet's list tells whose it is.
std::string MachineName();
// SHA-256 of text in lower-case hex: what is kept of a paired token, so
// that the state folder never holds one that opens anything.
std::string Sha256Hex(const std::string& text);

}  // namespace platform
