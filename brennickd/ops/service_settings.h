// The settings that a start and a reload read: the token files, the
// origins and Hosts, the wait, and how the library's answers are read.
#pragma once

#include <string>

#include "brennickd/api/context.h"
#include "brennickd/ops/options.h"

// A token file's text, trimmed; false when it cannot be read or is shorter
// than 16 characters.
bool ReadToken(const std::string& path, std::string* token);

// False with a reason for a token file that others may read or that holds
// no token; the answer rules are set as a side effect.
bool ReadServiceSettings(const Options& options, api::ServiceSettings* settings, std::string* reason);

// The packages' configuration; on Windows, where the installer does not
// write one, one beside the program, as earlier releases read it.
std::string DefaultConfig();
