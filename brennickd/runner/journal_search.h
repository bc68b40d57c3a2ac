// Brennick's own journal as the last word on a run that brennickd started
// and lost sight of (killed, or stopped before the run ended).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "brennickd/core/last_operation.h"

// How far a run's end was looked for: kept with its key, so that a later
// look reads on from there instead of reading the journal again.
struct JournalProgress {
    long long day = 0;           // days since 1970 of the file read last; 0: none read yet
    std::uint64_t offset = 0;    // how far that file was read, whole lines
};

// The end line of run (which started at started, the journal's time format,
// local time) in the journal files of folder, found by the run id that
// brennickd gave it and by nothing else: a process id comes back, a time is
// shared, an id is the run's own. Null when there is none yet; progress is
// moved on either way.
nlohmann::json FindRunEnd(const std::string& folder, const std::string& run, const std::string& started,
                          JournalProgress* progress);

// What the journal holds of a lane that a question for its last operation
// is compared with: every run that entered the library on the lane's files
// (a call line) from the day before since on, and every run whose end
// carries rrn. A call line whose files cannot be told apart (a masked
// name) counts for every lane.
struct LaneJournal {
    std::vector<core::LaneRun> runs;
    std::vector<core::RrnHolder> rrnHolders;
};
LaneJournal ReadLaneJournal(const std::string& folder, const std::string& lane, const std::string& since,
                            const std::string& rrn);

// The local time now as the journal writes it: 2026-12-08T14:30:05.123+01:00.
std::string JournalTimeNow();
