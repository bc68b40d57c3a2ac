// What needs a person, or tells a fleet's monitoring that something
// changed: one log line each, with a stable id that an administrator
// filters and alerts on (journald's MESSAGE_ID, the Event Log's event id,
// whose text stands in brennickd.exe's message table).
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class Event {
    kNotStarted,       // a payment ended before the terminal was asked
    kUnknown,          // nobody knows how a payment ended
    kSettled,          // an unknown payment settled on proof
    kClosed,           // a person closed an unknown payment
    kHealthBad,        // a check failed: payments cannot be made
    kHealthGood,       // every check passes again
    kLibraryChanged,   // from the simulator to a real library, or back
};

struct EventInfo {
    const char* name;        // also the log line's tag: "event=payment-unknown"
    const char* messageId;   // journald's MESSAGE_ID: 32 lower-case hex digits
    unsigned long eventId;   // the Event Log's, with its text in the message table
    bool warning;            // needs a person
};

const EventInfo& InfoOf(Event event);
// Every event, in the order of the enum: for the guide's table and its test.
constexpr int kEventCount = 7;
const EventInfo& InfoAt(int index);

struct HealthReport;

// What a round of checks tells beside the report itself: health turning bad
// or good, and the library changing between the simulator and a real one.
// before is the last round's report, nullptr at the first (a start passed
// its checks: only a bad first round is told). Pure.
std::vector<std::pair<Event, std::string>> HealthEvents(const HealthReport* before, const HealthReport& now);

// Logs the event's line: in systemd's journal as an entry of its own with
// the message id (standard error otherwise), in the log file, and for the
// Windows service in the Event Log under its id.
void LogEvent(Event event, const std::string& text);
