// The operations by idempotency key, kept in an SQLite database in the state
// folder: each key's owner, body, lane, trace id, state and answer, and the
// keys whose answers expired. A run starts only once its start is committed;
// its end is committed before its answer leaves, or kept in memory and
// written again until it is. Every decision on a key is core's; the store
// gathers the facts and carries the decision out under one lock.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brennickd/core/admission.h"
#include "brennickd/core/answer.h"
#include "brennickd/core/last_operation.h"

struct sqlite3;

namespace store {

// The state's file in the state folder, and the older line format's, which
// a first start imports and then keeps under kImportedName.
extern const char kDatabaseName[];   // "brennickd-state.sqlite"
extern const char kLegacyName[];     // "brennickd-state.jsonl"
extern const char kImportedName[];   // "brennickd-state.jsonl.imported"

// Whether a credential may act for a key's owner ("" for keys from before
// owners were kept). Called with the store's lock held: it must not call
// the store.
using Owns = std::function<bool(const std::string& owner)>;
using Waiter = std::function<void(const nlohmann::json& answer)>;

struct BeginRequest {
    OperationInfo op;        // key, owner (the credential's id), run id ("" when
                             // the random source failed), lane, trace id, ...
    std::string canonical;   // the body as compared for a repeated key; "" when
                             // the body did not parse
    bool bodyValid = false;
    bool operationAllowed = false;
    Owns owns;
};

struct Begun {
    core::Admission admission = core::Admission::kBadBody;
    nlohmann::json answer;       // kAnswer: the stored answer; kWait: "running"
    // kLaneBusy: who holds the lane (only where owns allows it) and since when.
    std::string laneHolder, laneSince;
    // kStart refused by the disk: nothing runs, and which of the two failed.
    bool notRecorded = false;
    std::string failure;         // "not written" or "not flushed" with the reason
};

// A key whose run was cut off (the service ended during it) and whose end
// is not known: what Brennick's journal may still tell about it.
struct CutOff {
    OperationInfo op;
    long long journalDay = 0;          // days since 1970 of the journal file read last; 0: none yet
    std::uint64_t journalOffset = 0;   // how far that file was read, whole lines
};

// A key's row as read from the database; the store's own.
struct StoredRow;

// What a question for the lane's last operation needs besides the state:
// what Brennick's journal holds of the lane, and the terminal's clock.
struct LastQuestion {
    std::vector<core::LaneRun> journalRuns;
    std::vector<core::RrnHolder> journalRrns;   // the journal's end lines with the told RRN
    int clockAllowanceSeconds = 300;
};

// What a run's end did, told before any waiter hears it.
struct Finished {
    nlohmann::json answer;        // as recorded (and heard)
    bool written = true;          // false: kept in memory until it is
    core::Proof proof;            // a "last" question's: the key settled, or why none
};
using Recorded = std::function<void(const Finished&)>;

struct Expired {
    bool planned = false;   // false: the plan refused (refusal says why)
    std::string refusal;
    std::size_t dropped = 0;
};

class OperationStore {
public:
    OperationStore();
    ~OperationStore();
    OperationStore(const OperationStore&) = delete;
    OperationStore& operator=(const OperationStore&) = delete;

    // Opens (or makes) the database in folder: WAL, synchronous=FULL. A
    // folder with the older line format and no database is imported first
    // (into a database of a temporary name, renamed when whole; the old file
    // then renamed to kImportedName). Keys open in the database (started,
    // end unrecorded) are cut off from now on. False with a reason.
    bool Open(const std::string& folder, std::string* reason);

    // Admission of a POST, under the lock: a known key is answered by
    // core::Admit from what it did; only a new key faces the stop gate, the
    // run id, the lane and the body checks. On kStart the start is committed
    // and the lane held before it returns, and waiter is called with the
    // answer when the run ends; on kWait waiter joins the running key's.
    Begun Begin(const BeginRequest& request, const Waiter& waiter);

    // From now on every new key is refused (kStopping); known keys answer.
    void BeginStop();
    bool Stopping();

    // Records the run's end and frees its lane, then answers every waiter
    // with answer (also when it could not be written: it is kept in memory
    // and written by RetryPending). For a "last" operation, the unknown key
    // that core::SettleFromLast finds proven by the terminal's answer is
    // recorded in the same transaction, and the answer says whether one
    // was and why not. recorded hears what was done before any waiter
    // does. Returns the key settled, or "".
    std::string Finish(const std::string& key, const nlohmann::json& answer, const LastQuestion& question = {},
                       const Recorded& recorded = nullptr);
    // The start of the oldest unknown key of lane ("" for none): from
    // when a question for the lane's last operation reads the journal.
    std::string OldestUnknownStart(const std::string& lane);
    // The owner of key, "" for none; false when the key is not known.
    bool OwnerOf(const std::string& key, std::string* owner);

    enum class Found { kNone, kRunning, kDone, kGone, kUnreadable };
    // GET of a key: kNone also for a key that owns refuses. answer: the
    // running answer ({"key","state":"running","started","lane"[,"run"]}),
    // the stored one, or for kGone {"key","state":"expired"}; kUnreadable
    // when the state could not be asked ({"error"} says why).
    Found Lookup(const std::string& key, const Owns& owns, nlohmann::json* answer);
    // The answers of the keys whose trace key is TraceKey(traceId), oldest
    // first, of the owners that owns allows.
    std::vector<nlohmann::json> WithTrace(const std::string& traceId, const Owns& owns);

    enum class Closed { kClosed, kNone, kRunning, kNotUnknown, kNotWritten };
    // A person closes an unknown key (answered, or cut off): its answer
    // becomes closedAnswer(what it said), recorded before this returns.
    // kNone also for a key that owns refuses; answer gets the key's answer
    // as it stands after the call (closed, or what refused the close).
    Closed Close(const std::string& key, const Owns& owns,
                 const std::function<nlohmann::json(const nlohmann::json& unknown)>& closedAnswer,
                 nlohmann::json* answer, OperationInfo* asked = nullptr);
    // The keys whose payment nobody knows the end of, oldest first, at
    // most limit: {"key", "lane", "trace_id", "amount", "since"}.
    std::vector<nlohmann::json> Unknowns(std::size_t limit);

    // The cut-off keys still unknown, oldest first.
    std::vector<CutOff> CutOffs();
    // The journal search's progress for a cut-off key, kept across starts.
    void SaveSearchProgress(const std::string& key, long long journalDay, std::uint64_t journalOffset);
    // Records the answer that the journal proves for a cut-off key still
    // open; false when the key is no longer open or it was not written.
    bool SettleCutOff(const std::string& key, const nlohmann::json& answer);

    // Drops final answers that core::PlanExpiry lets go, in small
    // transactions (the lock is let go between them), leaving each key
    // spent; unknown and open keys stay.
    Expired Expire(std::int64_t now, int keepDays);
    // Writes the answers that could not be written; true when none is left.
    bool RetryPending();

    // Each lane's last approved answer that the state still holds, in
    // seconds since 1970 ("" for the default lane).
    std::map<std::string, std::int64_t> LastApprovals();

    std::size_t Running();
    std::vector<std::string> BusyLanes();
    // False while an answer waits in memory or the last write failed.
    bool Healthy();

private:
    struct Live {
        OperationInfo op;
        std::string bodyHash;
        std::vector<Waiter> waiters;
    };
    Begun StartLocked(const BeginRequest& request, const std::string& bodyHash, const Waiter& waiter);
    // The answer of a key that does not run in this process: the one that
    // waits to be written, "unknown" for a cut-off run, or the stored one.
    nlohmann::json AnswerOf(const std::string& key, const StoredRow& row);
    // The end of key's run and, for a "last" operation, the answer it
    // settles, in one transaction. False with the reason when not written.
    bool WriteEnd(const std::string& key, const OperationInfo& op, const LastQuestion& question,
                  nlohmann::json* answer, core::Proof* proof, std::string* reason);
    // The facts of the lane that a "last" answer is compared with.
    bool GatherLastFacts(const OperationInfo& op, const LastQuestion& question, const nlohmann::json& answer,
                         core::LastFacts* facts);
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::map<std::string, Live> running_;                  // key -> its run in this process
    std::map<std::string, std::string> lanes_;             // lane -> key
    std::map<std::string, nlohmann::json> pending_;        // key -> answer not yet written
    bool stopping_ = false;
    bool lastWriteFailed_ = false;
};

}  // namespace store
