/*
 * Holds each event's name, journal message id, Event Log id and warning flag, works out from two
 * rounds of health checks which events to tell, and writes an event's line to every log the
 * platform has. HealthEvents only builds the list of events; LogEvent is what writes them.
 */
#include "brennickd/ops/events.h"

#include "brennickd/ops/health.h"
#include "brennickd/ops/log.h"
#include "platform/service.h"

namespace {

// Never change an id: alert rules and saved journal filters name them.
const EventInfo kEvents[kEventCount] = {
    {"payment-not-started", "e234ce8180b54802ad2c53836e606ed5", 1001, false},
    {"payment-unknown", "d0dc7d8d8fea4695809437314b269545", 1002, true},
    {"unknown-settled", "4df262ed07ee4253a0a2b65e395d7e81", 1003, true},
    {"unknown-closed", "4464e823630a4f1485a2b16e0710aca2", 1004, true},
    {"health-bad", "405760eb6af34ab5b6e9584f2b11580a", 1005, true},
    {"health-good", "6e281b34e83b456987b7eb5335d316a9", 1006, false},
    {"library-changed", "b46fcedeab0848a38a71d6aff0a53a37", 1007, true},
};

}  // namespace

const EventInfo& InfoAt(int index)
{
    // index must lie from 0 to kEventCount - 1.
    return kEvents[index];
}

const EventInfo& InfoOf(Event event)
{
    return kEvents[static_cast<int>(event)];
}

std::vector<std::pair<Event, std::string>> HealthEvents(const HealthReport* before, const HealthReport& now)
{
    std::vector<std::pair<Event, std::string>> events;
    std::string failing;
    for (const Check& c : now.checks)
        if (!c.ok) failing += (failing.empty() ? "" : "; ") + c.name + ": " + c.problem;
    bool wasOk = before == nullptr || before->Ok();
    if (wasOk && !now.Ok()) events.emplace_back(Event::kHealthBad, failing);
    if (!wasOk && now.Ok()) events.emplace_back(Event::kHealthGood, "every check passes");
    // A library change is told only when both rounds read a library, so a round whose settings
    // could not be read tells no switch.
    if (before != nullptr && !before->settings.library.empty() && !now.settings.library.empty()) {
        bool was = IsSimulator(before->settings.library), is = IsSimulator(now.settings.library);
        if (was != is)
            events.emplace_back(Event::kLibraryChanged,
                                is ? "from " + before->settings.library + " to the simulator " + now.settings.library +
                                         ": no money moves"
                                   : "from the simulator to " + now.settings.library);
    }
    return events;
}

void LogEvent(Event event, const std::string& text)
{
    const EventInfo& info = InfoOf(event);
    const std::string line = text + " event=" + info.name;
    // When the journal took the entry, the line skips standard error, which the journal would
    // otherwise take in as a second copy.
    bool journaled = platform::SendJournalEntry(info.messageId, info.warning, line, info.name);
    LogLineTo(line, info.warning, !journaled);
    platform::ReportServiceEvent("brennickd", info.warning, info.eventId, line);
}
