#include "brennickd/core/admission.h"

namespace core {

Admission Admit(const KnownKey& known, const NewKeyFacts& fresh)
{
    if (known.state != KeyState::kNew) {
        // Another token's key says nothing about that key, not even
        // whether it ran with this body.
        if (!known.sameOwner) return Admission::kOtherOwner;
        if (!known.sameBody) return Admission::kOtherBody;
        switch (known.state) {
        case KeyState::kRunning: return Admission::kWait;
        case KeyState::kDone: return Admission::kAnswer;
        case KeyState::kDropped: return Admission::kGone;
        case KeyState::kNew: break;
        }
    }
    if (!fresh.bodyValid) return Admission::kBadBody;
    if (!fresh.operationAllowed) return Admission::kNotAllowed;
    if (fresh.stopping) return Admission::kStopping;
    if (!fresh.haveRunId) return Admission::kNoRandom;
    if (fresh.laneBusy) return Admission::kLaneBusy;
    return Admission::kStart;
}

}  // namespace core
