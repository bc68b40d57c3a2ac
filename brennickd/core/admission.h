// Whether a POST may start a run, or what it is answered instead. A key
// that was seen is answered from what it did, whatever else is going on:
// a retry during a stop, with a lost random source or on a busy lane must
// hear how its payment went, never that nothing ran.
#pragma once

namespace core {

// What the store knows of a key at the moment of the request.
enum class KeyState {
    kNew,       // never seen
    kRunning,   // its run goes on in this process
    kDone,      // its answer is recorded (a cut-off run's "unknown" too)
    kDropped,   // its answer expired; the key stays spent
};

struct KnownKey {
    KeyState state = KeyState::kNew;
    bool sameOwner = false;   // the credential may act for the key's owner
    bool sameBody = false;    // the request's body is the one the key ran with
};

// What only a key never seen is asked.
struct NewKeyFacts {
    bool bodyValid = false;          // the body parsed into an operation
    bool operationAllowed = false;   // the credential's scope covers it
    bool stopping = false;           // the service takes no new operation
    bool haveRunId = false;          // the random source gave the run an id
    bool laneBusy = false;           // another key holds the lane
};

enum class Admission {
    kAnswer,       // 200 with the stored answer
    kWait,         // joins the running key's waiters (202 after the wait)
    kOtherOwner,   // 422: the key belongs to another token
    kOtherBody,    // 422: the key ran with another body
    kGone,         // 410: the key's answer expired; it never runs again
    kBadBody,      // 400
    kNotAllowed,   // 403
    kStopping,     // 503: nothing ran
    kNoRandom,     // 503: nothing ran
    kLaneBusy,     // 409
    kStart,        // record the start, then run
};

Admission Admit(const KnownKey& known, const NewKeyFacts& fresh);

}  // namespace core
