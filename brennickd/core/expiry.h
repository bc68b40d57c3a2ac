// When stored answers may go. An answer goes only when it is final and
// older than the days kept; the key stays spent (410) so that it can never
// run again, whatever the clock did meanwhile.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// A state worth keeping until a person or a later proof closes it is never
// dropped: "unknown" and a run still open. A closed key is final.
bool MayExpire(const std::string& state, bool open);

struct ExpiryPlan {
    bool drop = false;
    std::int64_t endedBefore = 0;   // wall seconds: final answers that ended earlier go
    std::string refusal;            // why nothing goes now, for one log line
};

// now and newestEnd in wall seconds since 1970 (newestEnd 0: nothing ended
// yet). An answer that ended in the future says the clock was stepped back:
// then nothing goes until the clock has passed it again.
ExpiryPlan PlanExpiry(std::int64_t now, std::int64_t newestEnd, int keepDays);

}  // namespace core
