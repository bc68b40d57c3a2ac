#include "brennickd/core/expiry.h"

namespace core {

namespace {
// A clock read twice within one operation may differ this much.
constexpr std::int64_t kSlackSeconds = 120;
}  // namespace

bool MayExpire(const std::string& state, bool open)
{
    if (open) return false;
    // A key a person closed is as final as the terminal's own answer.
    return state == "approved" || state == "declined" || state == "not-started" || state == "closed";
}

ExpiryPlan PlanExpiry(std::int64_t now, std::int64_t newestEnd, int keepDays)
{
    ExpiryPlan plan;
    if (keepDays <= 0) {
        plan.refusal = "no answer expires: the days kept are not positive";
        return plan;
    }
    if (newestEnd > now + kSlackSeconds) {
        plan.refusal = "no answer expires: an answer ended " + std::to_string(newestEnd - now) +
                       " s in the future, the clock was stepped back";
        return plan;
    }
    plan.drop = true;
    plan.endedBefore = now - static_cast<std::int64_t>(keepDays) * 86400;
    return plan;
}

}  // namespace core
