// The command-line uses of brennickd that run no service: a new token, and
// the administrator's questions to the running service.
#pragma once

#include "brennickd/ops/options.h"

// Prints "brennickd: message" and tells the service manager; returns 2.
int Fail(const std::string& message);

// --make-token: a new token where there is none (one that is there stays:
// an installer runs it at every upgrade), and with --config-file a
// configuration that names it and its folder as the state, so that
// "brennickd pair" finds the service's.
int MakeToken(const Options& options);

// pair and tokens: the administrator asks the running service, with the
// admin token, and reads the answer in words.
int AskRunningService(const Options& options);
