// brennickd's log: one line per request, start, stop and failed check, on
// standard error (systemd's journal takes it from there) and, where asked,
// appended to a file. Never a token, never card data.
#pragma once

#include <string>

void LogLine(const std::string& text);
// A line for what needs a person (a payment nobody knows the end of, one
// settled or closed): at warning level in systemd's journal and, for the
// Windows service, in the Event Log too.
void LogWarning(const std::string& text);
// The line to the log file and, where toStandardError, to standard error
// (a warning marked for systemd's journal); for events, which systemd's
// journal may take as entries of their own.
void LogLineTo(const std::string& text, bool warning, bool toStandardError);
// Lines that standard error or the file did not take: a log that cannot be
// written loses its lines, never a payment, and says how many.
unsigned long long LogLinesLost();
// From now on every line goes to path too; false when it cannot be opened.
// A line that would take the file past kLogFileBytes goes to a new one:
// the old is renamed to path.1 (one old file kept, replacing an older
// one). The size counts what the file held before the start.
constexpr unsigned long long kLogFileBytes = 10ULL * 1024 * 1024;
bool LogToFile(const std::string& path);
