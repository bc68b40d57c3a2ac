/*
 * Keeps each payment operation, found by its key, in an SQLite table and in memory while it runs.
 * A key is running only when it sits in running_, with its waiters and with its lane held in
 * lanes_. Begin inserts an open row before the key enters those maps, and Finish writes the key's
 * answer before it calls the waiters. An answer that could not be written is held in pending_ and
 * answered from there until RetryPending writes it; that and lastWriteFailed_ decide Healthy. Open
 * must succeed before any other call, and the calls that reach db_ or the maps take mutex_ first;
 * StartLocked, AnswerOf, GatherLastFacts and WriteEnd run with it already held. Rows still open
 * that no key here holds are runs cut off by an earlier process, listed by CutOffs and settled by
 * SettleCutOff, while Expire moves old ended rows into dropped, keeping only owner and body hash.
 */
#include "brennickd/store/operation_store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "brennickd/core/closing.h"
#include "brennickd/core/expiry.h"
#include "brennickd/core/json_read.h"
#include "brennickd/core/last_operation.h"
#include "brennickd/core/settlement.h"
#include "brennickd/store/legacy_import.h"
#include "brennickd/store/schema.h"
#include "brennickd/store/sqlite_db.h"
#include "platform/platform.h"

namespace store {

// All three live in the state folder: the database, the line file of the older format, and the
// name that line file takes once it has been taken in.
const char kDatabaseName[] = "brennickd-state.sqlite";
const char kLegacyName[] = "brennickd-state.jsonl";
const char kImportedName[] = "brennickd-state.jsonl.imported";

// One operations row as text, in the column order of STORED_ROW_COLUMNS; open stays set until the
// row has a recorded answer.
struct StoredRow {
    std::string owner, bodyHash, state, op, answer, run;
    bool open = false;
};

namespace {

// Rows go in batches this large, so that a payment waits for one batch at
// most and not for the whole of an expiry.
constexpr int kExpiryBatch = 500;

// Wall seconds since the epoch, the unit of ended_at and of the import's end for lines with no
// time.
std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An empty Owns matches no owner, so a caller without one sees no key at all.
bool Owned(const Owns& owns, const std::string& owner)
{
    return owns && owns(owner);
}

// The lane is JSON null when empty, and run is added only when there is one.
nlohmann::json RunningAnswer(const OperationInfo& op)
{
    nlohmann::json a = {{"key", op.key}, {"state", "running"}, {"started", op.started},
                        {"lane", op.lane.empty() ? nlohmann::json() : nlohmann::json(op.lane)}};
    if (!op.run.empty()) a["run"] = op.run;
    return a;
}

// kFailed is kept apart from kNone so that a read that failed never passes for a key the state has
// never seen.
enum class Read { kFound, kNone, kFailed };

// The columns FillRow reads, in its order; pasted into each query so that
// every query is one constant text.
#define STORED_ROW_COLUMNS "owner, body_hash, state, open, op, answer, run"

// Reads the columns of STORED_ROW_COLUMNS, which start at column first.
void FillRow(const Statement& s, int first, StoredRow* row)
{
    row->owner = s.Text(first);
    row->bodyHash = s.Text(first + 1);
    row->state = s.Text(first + 2);
    // open is stored as an integer; any non-zero value counts as open.
    row->open = s.Integer(first + 3) != 0;
    row->op = s.Text(first + 4);
    row->answer = s.Text(first + 5);
    row->run = s.Text(first + 6);
}

Read ReadRow(sqlite3* db, const std::string& key, StoredRow* row)
{
    Statement s(db, "SELECT " STORED_ROW_COLUMNS " FROM operations WHERE key = ?");
    s.Bind(1, key);
    if (s.Step()) {
        FillRow(s, 0, row);
        return Read::kFound;
    }
    // kNone only when the statement ran to its end without a row.
    return s.failed() ? Read::kFailed : Read::kNone;
}

// Only owner and body hash outlive expiry, so a repeat of a dropped key can still be matched
// against them.
Read ReadDropped(sqlite3* db, const std::string& key, std::string* owner, std::string* bodyHash)
{
    Statement s(db, "SELECT owner, body_hash FROM dropped WHERE key = ?");
    s.Bind(1, key);
    if (s.Step()) {
        *owner = s.Text(0);
        *bodyHash = s.Text(1);
        return Read::kFound;
    }
    return s.failed() ? Read::kFailed : Read::kNone;
}

// Records a final answer for a row; false when it was not written or the
// row was not there (open only: a row that is closed keeps its answer).
bool WriteAnswer(sqlite3* db, const std::string& key, const nlohmann::json& answer, bool openOnly)
{
    // With openOnly, a row closed in the meantime is not touched, and the call gives false because
    // no row changed.
    Statement s(db, openOnly ? "UPDATE operations SET answer = ?, state = ?, open = 0, ended_at = ? "
                               "WHERE key = ? AND open = 1"
                             : "UPDATE operations SET answer = ?, state = ?, open = 0, ended_at = ? WHERE key = ?");
    s.Bind(1, Dump(answer));
    // An answer without a state says nothing of the payment: kept as
    // unknown, it never expires.
    s.Bind(2, core::Text(answer, "state", "unknown"));
    // ended_at is the time the answer is written, not a time taken from the answer.
    s.Bind(3, Now());
    s.Bind(4, key);
    // False both when the statement failed and when no row matched.
    return s.Run() && sqlite3_changes(db) == 1;
}

}  // namespace

OperationStore::OperationStore() = default;

OperationStore::~OperationStore()
{
    // sqlite3_close_v2 puts off the real close until any statements still unfinalized are done.
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

bool OperationStore::Open(const std::string& folder, std::string* reason)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A second Open is refused rather than replacing db_.
    if (db_ != nullptr) {
        *reason = "the state is open already";
        return false;
    }
    const std::string base = folder + platform::kPathSeparator;
    const std::string database = base + kDatabaseName, legacy = base + kLegacyName;
    std::error_code ec;
    // ec takes any error, and exists then gives false, so a folder that cannot be checked counts
    // as holding neither file.
    const bool haveDatabase = std::filesystem::exists(database, ec);
    const bool haveLegacy = std::filesystem::exists(legacy, ec);
    // A line file alone is the first start after the older brennickd: it is imported into a new
    // database before that database is opened below.
    if (!haveDatabase && haveLegacy) {
        Imported imported;
        if (!ImportLegacy(folder, Now(), &imported, reason)) return false;
    }
    Db db;
    if (!db.Open(database, reason) || !SetServicePragmas(db.get(), reason) || !MakeSchema(db.get(), reason)) {
        *reason = "the state " + database + " cannot be used: " + *reason;
        return false;
    }
    // Both files mean the line file was written after the import or never renamed; its keys are
    // merged into the database just opened.
    if (haveDatabase && haveLegacy) {
        Imported merged;
        if (!MergeLegacy(folder, db.get(), Now(), &merged, reason)) return false;
    }
    // Nothing more is read now: the keys still open are the runs that were
    // cut off, told apart from this process's by running_, and every answer
    // is read when it is asked for.
    db_ = db.Release();
    return true;
}

Begun OperationStore::Begin(const BeginRequest& request, const Waiter& waiter)
{
    const OperationInfo& op = request.op;
    // The hash is taken before the lock, keeping the locked part short.
    const std::string bodyHash = BodyHash(request.canonical);
    Begun begun;
    std::lock_guard<std::mutex> lock(mutex_);
    core::KnownKey known;
    std::string owner, knownHash;
    StoredRow row;
    Read read = Read::kNone;
    // Lookup order: a key running here, then its row, then dropped. A row not in running_ counts
    // as done even while open, and AnswerOf then tells it as cut off.
    auto live = running_.find(op.key);
    if (live != running_.end()) {
        known.state = core::KeyState::kRunning;
        owner = live->second.op.owner;
        knownHash = live->second.bodyHash;
    } else {
        read = ReadRow(db_, op.key, &row);
        if (read == Read::kFound) {
            known.state = core::KeyState::kDone;
            owner = row.owner;
            knownHash = row.bodyHash;
        } else if (read == Read::kNone) {
            read = ReadDropped(db_, op.key, &owner, &knownHash);
            if (read == Read::kFound) known.state = core::KeyState::kDropped;
        }
    }
    if (read == Read::kFailed) {
        // Whether the key ran before cannot be told: it must not run now.
        begun.admission = core::Admission::kStart;
        begun.notRecorded = true;
        begun.failure = "not written: the state cannot be read: " + LastError(db_);
        lastWriteFailed_ = true;
        return begun;
    }
    // sameOwner and sameBody are set only for a known key; an invalid body never matches, whatever
    // its hash.
    if (known.state != core::KeyState::kNew) {
        known.sameOwner = Owned(request.owns, owner);
        known.sameBody = request.bodyValid && knownHash == bodyHash;
    }
    core::NewKeyFacts fresh;
    fresh.bodyValid = request.bodyValid;
    fresh.operationAllowed = request.operationAllowed;
    fresh.stopping = stopping_;
    fresh.haveRunId = !op.run.empty();
    // lanes_ holds the lane of each key running here, so a lane takes one run at a time within
    // this process.
    fresh.laneBusy = lanes_.count(op.lane) != 0;
    begun.admission = core::Admit(known, fresh);
    switch (begun.admission) {
    case core::Admission::kAnswer:
        begun.answer = AnswerOf(op.key, row);
        break;
    case core::Admission::kWait:
        // The waiter joins the running key's list and hears the final answer from Finish;
        // meanwhile the caller is told the running answer.
        live->second.waiters.push_back(waiter);
        begun.answer = RunningAnswer(live->second.op);
        break;
    case core::Admission::kLaneBusy: {
        // The holder is found again in running_: laneSince is told to every caller, the holder's
        // key only to its own owner.
        auto holder = running_.find(lanes_[op.lane]);
        if (holder != running_.end()) {
            // Another token's key is none of this caller's business.
            if (Owned(request.owns, holder->second.op.owner)) begun.laneHolder = holder->first;
            begun.laneSince = holder->second.op.started;
        }
        break;
    }
    case core::Admission::kStart:
        // StartLocked builds its own Begun, so the fields set above are not returned on a start.
        return StartLocked(request, bodyHash, waiter);
    default:
        break;
    }
    return begun;
}

// Reached from Begin with mutex_ held. The open row is committed before the key enters running_
// and lanes_, so the key is held in memory only once its start is in the database.
Begun OperationStore::StartLocked(const BeginRequest& request, const std::string& bodyHash, const Waiter& waiter)
{
    const OperationInfo& op = request.op;
    Begun begun;
    begun.admission = core::Admission::kStart;
    // A refusal keeps admission kStart but marks notRecorded and makes the store unhealthy.
    auto refuse = [&](const std::string& failure) {
        begun.notRecorded = true;
        begun.failure = failure;
        lastWriteFailed_ = true;
        return begun;
    };
    Transaction t(db_);
    if (!t.began()) return refuse("not written: " + LastError(db_));
    Statement s(db_, "INSERT INTO operations(key, owner, body_hash, lane, trace_key, state, open, op, run, started) "
                     "VALUES(?, ?, ?, ?, ?, 'running', 1, ?, ?, ?)");
    BindStart(&s, op, bodyHash);
    if (!s.Run()) return refuse("not written: " + LastError(db_));
    std::string why;
    if (!t.Commit(&why)) return refuse("not flushed: " + why);
    // A committed start shows the state can be written, so health is restored here.
    lastWriteFailed_ = false;
    lanes_[op.lane] = op.key;
    // operator[] makes the Live entry that Finish later removes.
    Live& live = running_[op.key];
    live.op = op;
    live.bodyHash = bodyHash;
    live.waiters.push_back(waiter);
    return begun;
}

nlohmann::json OperationStore::AnswerOf(const std::string& key, const StoredRow& row)
{
    // A pending answer comes first: its row is still open in the database and would otherwise read
    // as cut off.
    auto pending = pending_.find(key);
    if (pending != pending_.end()) return pending->second;
    // The operation is rebuilt from the owner, the run and the stored op text.
    const OperationInfo op = OpFromRow(key, row.owner, row.run, row.op);
    if (row.open) {
        nlohmann::json a = core::CutOffAnswer(op);
        a["key"] = key;
        return a;
    }
    nlohmann::json stored = core::Parse(row.answer);
    if (stored.is_object()) return stored;
    // The run ended, but what it answered cannot be read back: the payment
    // may have gone either way.
    nlohmann::json a = core::CutOffAnswer(op);
    a["key"] = key;
    a["text"] = "the stored answer of this run cannot be read: check the terminal";
    return a;
}

void OperationStore::BeginStop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flag changes; Begin hands it to Admit as stopping for keys that come after.
    stopping_ = true;
}

bool OperationStore::Stopping()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

// Runs within WriteEnd's transaction with mutex_ held; false when a read fails, leaving facts
// partly filled.
bool OperationStore::GatherLastFacts(const OperationInfo& op, const LastQuestion& question,
                                     const nlohmann::json& answer, core::LastFacts* facts)
{
    facts->question = op;
    facts->told = answer;
    facts->clockAllowanceSeconds = question.clockAllowanceSeconds;
    facts->laneRuns = question.journalRuns;
    // The lane's rows from its oldest unknown key on: the payments the
    // answer may settle, and every run that may have come between.
    Statement oldest(db_, "SELECT MIN(seq) FROM operations WHERE lane = ? AND key <> ? "
                          "AND (open = 1 OR state = 'unknown')");
    oldest.Bind(1, op.lane);
    oldest.Bind(2, op.key);
    // MIN over no rows still gives one NULL row: Step succeeds, IsNull is true, and there is
    // nothing to gather.
    if (!oldest.Step()) return false;
    if (oldest.IsNull(0)) return true;
    Statement s(db_, "SELECT key, " STORED_ROW_COLUMNS " FROM operations WHERE lane = ? AND seq >= ? ORDER BY seq");
    s.Bind(1, op.lane);
    // Example: lane rows seq 4 approved, 7 unknown, 9 approved give oldest 7; rows 7 and 9 are
    // read in seq order and row 4 is not.
    s.Bind(2, oldest.Integer(0));
    while (s.Step()) {
        const std::string key = s.Text(0);
        // The asking key's own row is neither a run between nor a payment to settle.
        if (key == op.key) continue;
        StoredRow row;
        FillRow(s, 1, &row);
        const OperationInfo other = OpFromRow(key, row.owner, row.run, row.op);
        // A run that never reached the library told the terminal nothing.
        if (row.state == "not-started" && !row.open) continue;
        facts->laneRuns.push_back({row.run, key, other.started, core::IsLastOperation(other.operation)});
        // A key running here has no settled state yet; only answers that MayClose accepts are
        // offered as payments the answer may settle.
        if (running_.count(key) == 0 && core::MayClose(AnswerOf(key, row))) facts->unknowns.push_back(other);
    }
    if (s.failed()) return false;
    const std::string rrn = core::Text(answer, "rrn");
    // With no rrn in the answer there is nothing to match against other keys.
    if (rrn.empty()) return true;
    Statement held(db_, "SELECT key, run, op FROM operations WHERE key <> ? AND "
                        "(CASE WHEN json_valid(answer) THEN json_extract(answer, '$.rrn') END) = ?");
    held.Bind(1, op.key);
    held.Bind(2, rrn);
    while (held.Step()) {
        // Another question told the same operation: that is no payment's.
        if (core::IsLastOperation(core::Field(core::Parse(held.Text(2)), "operation"))) continue;
        facts->rrnHolders.push_back({held.Text(0), held.Text(1)});
    }
    // After the state's keys: a key is what a person looks up.
    facts->rrnHolders.insert(facts->rrnHolders.end(), question.journalRrns.begin(), question.journalRrns.end());
    // held.failed is checked after the journal's entries are added, so a failed read still returns
    // false.
    return !held.failed();
}

bool OperationStore::WriteEnd(const std::string& key, const OperationInfo& op, const LastQuestion& question,
                              nlohmann::json* answer, core::Proof* proof, std::string* reason)
{
    // The settled key's answer and this key's answer are written under one Commit.
    Transaction t(db_);
    if (!t.began()) {
        *reason = LastError(db_);
        return false;
    }
    // Only a last-operation question settles another key; for any other operation *proof stays as
    // the caller passed it.
    if (core::IsLastOperation(op.operation)) {
        core::LastFacts facts;
        if (!GatherLastFacts(op, question, *answer, &facts)) {
            *reason = LastError(db_);
            return false;
        }
        *proof = core::SettleFromLast(facts);
        core::NoteProof(*proof, answer);
        // openOnly is false: the settled key's answer replaces whatever answer its row held.
        if (!proof->key.empty() && !WriteAnswer(db_, proof->key, proof->answer, false)) {
            *reason = LastError(db_);
            return false;
        }
    }
    if (!WriteAnswer(db_, key, *answer, false) || !t.Commit(reason)) {
        // Commit may have filled reason; LastError is the fallback when nothing did.
        if (reason->empty()) *reason = LastError(db_);
        return false;
    }
    // An answer still waiting to be written is settled in the database.
    if (!proof->key.empty()) pending_.erase(proof->key);
    return true;
}

std::string OperationStore::Finish(const std::string& key, const nlohmann::json& answer, const LastQuestion& question,
                                   const Recorded& recorded)
{
    // What is kept is what every waiter hears, now and after a restart.
    Finished done;
    done.answer = answer;
    // Card data is masked before the answer is written or heard.
    MaskCardData(&done.answer);
    std::vector<Waiter> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = running_.find(key);
        // A key not running here gives an empty result, so a second Finish for the same key
        // changes nothing.
        if (it == running_.end()) return "";
        waiters.swap(it->second.waiters);
        const OperationInfo op = std::move(it->second.op);
        auto lane = lanes_.find(op.lane);
        // The lane is freed only if it still names this key.
        if (lane != lanes_.end() && lane->second == key) lanes_.erase(lane);
        // The key leaves running_ before the write, so on a failed write it survives only in
        // pending_.
        running_.erase(it);
        std::string reason;
        nlohmann::json written = done.answer;
        // written is a copy: WriteEnd notes the proof in it, and it becomes the answer only when
        // the write succeeded.
        if (WriteEnd(key, op, question, &written, &done.proof, &reason)) {
            lastWriteFailed_ = false;
            done.answer = std::move(written);
        } else {
            // Answered from memory until RetryPending writes it; a restart
            // before that finds the key cut off, never run again. Nothing
            // was settled: that waits for a state that takes it.
            done.written = false;
            if (core::IsLastOperation(op.operation)) {
                done.proof = core::Proof();
                done.proof.why = "the state cannot be written (" + reason + "): nothing was settled";
                core::NoteProof(done.proof, &done.answer);
            }
            // pending_ holds the masked answer that the waiters are about to hear.
            pending_[key] = done.answer;
            lastWriteFailed_ = true;
        }
    }
    // The callbacks run after the lock is released, so a waiter or recorder may call into the
    // store again.
    if (recorded) recorded(done);
    for (const Waiter& w : waiters)
        if (w) w(done.answer);
    // The key the last operation settled, empty when none.
    return done.proof.key;
}

std::string OperationStore::OldestUnknownStart(const std::string& lane)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT started FROM operations WHERE lane = ? AND (open = 1 OR state = 'unknown') "
                     "ORDER BY seq LIMIT 1");
    s.Bind(1, lane);
    // Empty both when the lane has no unknown key and when the read failed.
    return s.Step() ? s.Text(0) : "";
}

bool OperationStore::OwnerOf(const std::string& key, std::string* owner)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto live = running_.find(key);
    if (live != running_.end()) {
        *owner = live->second.op.owner;
        return true;
    }
    StoredRow row;
    // A dropped key and a failed read both give false.
    if (ReadRow(db_, key, &row) != Read::kFound) return false;
    *owner = row.owner;
    return true;
}

OperationStore::Found OperationStore::Lookup(const std::string& key, const Owns& owns, nlohmann::json* answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto live = running_.find(key);
    if (live != running_.end()) {
        // Another owner's key reads as no key, so a caller cannot learn that it exists.
        if (!Owned(owns, live->second.op.owner)) return Found::kNone;
        *answer = RunningAnswer(live->second.op);
        return Found::kRunning;
    }
    StoredRow row;
    Read read = ReadRow(db_, key, &row);
    if (read == Read::kFound) {
        if (!Owned(owns, row.owner)) return Found::kNone;
        *answer = AnswerOf(key, row);
        return Found::kDone;
    }
    std::string owner, bodyHash;
    // A failed row read goes straight to kUnreadable without asking dropped.
    Read dropped = read == Read::kNone ? ReadDropped(db_, key, &owner, &bodyHash) : Read::kFailed;
    if (dropped == Read::kFound && Owned(owns, owner)) {
        *answer = {{"key", key}, {"state", "expired"}};
        return Found::kGone;
    }
    // A key the state cannot be asked about is no key that does not exist.
    if (dropped == Read::kFailed) {
        *answer = {{"error", "the state cannot be read: " + LastError(db_)}};
        return Found::kUnreadable;
    }
    // Reached also by a dropped key of another owner, which is told as no key.
    return Found::kNone;
}

std::vector<nlohmann::json> OperationStore::WithTrace(const std::string& traceId, const Owns& owns)
{
    std::vector<nlohmann::json> answers;
    // An empty trace id gives no answers, without taking the lock.
    if (traceId.empty()) return answers;
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT key, " STORED_ROW_COLUMNS " FROM operations WHERE trace_key = ? ORDER BY seq");
    // Rows are matched by TraceKey of the id, not by the id itself.
    s.Bind(1, TraceKey(traceId));
    while (s.Step()) {
        StoredRow row;
        FillRow(s, 1, &row);
        if (!Owned(owns, row.owner)) continue;
        const std::string key = s.Text(0);
        auto live = running_.find(key);
        // A key running here is told by its running answer, not by its open row.
        answers.push_back(live != running_.end() ? RunningAnswer(live->second.op) : AnswerOf(key, row));
    }
    return answers;
}

OperationStore::Closed OperationStore::Close(const std::string& key, const Owns& owns,
                                             const std::function<nlohmann::json(const nlohmann::json&)>& closedAnswer,
                                             nlohmann::json* answer, OperationInfo* asked)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto live = running_.find(key);
    if (live != running_.end()) {
        if (!Owned(owns, live->second.op.owner)) return Closed::kNone;
        *answer = RunningAnswer(live->second.op);
        return Closed::kRunning;
    }
    StoredRow row;
    // A failed read and another owner's key both give kNone.
    if (ReadRow(db_, key, &row) != Read::kFound || !Owned(owns, row.owner)) return Closed::kNone;
    if (asked != nullptr) *asked = OpFromRow(key, row.owner, row.run, row.op);
    const nlohmann::json now = AnswerOf(key, row);
    // Only an answer that MayClose accepts can be replaced; any other is returned unchanged.
    if (!core::MayClose(now)) {
        *answer = now;
        return Closed::kNotUnknown;
    }
    // closedAnswer builds the closing answer from the current one, then card data is masked as in
    // Finish.
    nlohmann::json closed = closedAnswer(now);
    MaskCardData(&closed);
    if (!WriteAnswer(db_, key, closed, false)) {
        lastWriteFailed_ = true;
        *answer = now;
        return Closed::kNotWritten;
    }
    // The closed row now holds the answer, so a pending one must no longer come first in AnswerOf.
    pending_.erase(key);
    *answer = closed;
    return Closed::kClosed;
}

std::vector<nlohmann::json> OperationStore::Unknowns(std::size_t limit)
{
    std::vector<nlohmann::json> found;
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT key, " STORED_ROW_COLUMNS " FROM operations WHERE state = 'unknown' OR open = 1 "
                     "ORDER BY seq");
    // limit counts only the keys kept, and a limit of 0 gives none.
    while (found.size() < limit && s.Step()) {
        const std::string key = s.Text(0);
        if (running_.count(key) != 0) continue;
        StoredRow row;
        FillRow(s, 1, &row);
        const nlohmann::json a = AnswerOf(key, row);
        if (!core::MayClose(a)) continue;
        // The terminal's amount where it told one, else the one asked for.
        nlohmann::json amount = core::Field(a, "amount");
        const std::string asked = OpFromRow(key, row.owner, row.run, row.op).amount;
        // At most 15 digits always fit a long long, so stoll cannot overflow. Example: an asked
        // "1250" becomes 1250, while "12.50" leaves the terminal's field as it was.
        if (!amount.is_number() && !asked.empty() && asked.size() <= 15 &&
            asked.find_first_not_of("0123456789") == std::string::npos)
            amount = std::stoll(asked);
        found.push_back({{"key", key}, {"lane", core::Field(a, "lane")}, {"trace_id", core::Field(a, "trace_id")},
                         {"amount", amount}, {"since", core::Field(a, "started")}});
    }
    return found;
}

std::vector<CutOff> OperationStore::CutOffs()
{
    std::vector<CutOff> cut;
    std::lock_guard<std::mutex> lock(mutex_);
    Statement s(db_, "SELECT key, owner, run, op, journal_day, journal_offset FROM operations WHERE open = 1 "
                     "ORDER BY seq");
    while (s.Step()) {
        const std::string key = s.Text(0);
        // Keys running here or waiting in pending_ are this process's own, not cut off.
        if (running_.count(key) != 0 || pending_.count(key) != 0) continue;
        CutOff c;
        c.op = OpFromRow(key, s.Text(1), s.Text(2), s.Text(3));
        c.journalDay = s.Integer(4);
        // The offset is stored as a signed integer and cast back.
        c.journalOffset = static_cast<std::uint64_t>(s.Integer(5));
        cut.push_back(std::move(c));
    }
    return cut;
}

void OperationStore::SaveSearchProgress(const std::string& key, long long journalDay, std::uint64_t journalOffset)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an open row takes progress; a key settled meanwhile is left as it was.
    Statement s(db_, "UPDATE operations SET journal_day = ?, journal_offset = ? WHERE key = ? AND open = 1");
    s.Bind(1, static_cast<std::int64_t>(journalDay));
    s.Bind(2, static_cast<std::int64_t>(journalOffset));
    s.Bind(3, key);
    // Lost progress only costs a second read of the journal.
    // Moving a search's mark proves nothing about the disk's room for a
    // payment: only a failure counts here.
    if (!s.Run()) lastWriteFailed_ = true;
}

bool OperationStore::SettleCutOff(const std::string& key, const nlohmann::json& answer)
{
    // Masking is done before the lock, keeping the locked part short.
    nlohmann::json masked = answer;
    MaskCardData(&masked);
    std::lock_guard<std::mutex> lock(mutex_);
    // A key running here or ended here is not cut off, whatever its row says.
    if (running_.count(key) != 0 || pending_.count(key) != 0) return false;
    Statement s(db_, "UPDATE operations SET answer = ?, state = ?, open = 0, ended_at = ? WHERE key = ? AND open = 1");
    s.Bind(1, Dump(masked));
    s.Bind(2, core::Text(masked, "state", "unknown"));
    s.Bind(3, Now());
    s.Bind(4, key);
    if (!s.Run()) {
        lastWriteFailed_ = true;
        return false;
    }
    lastWriteFailed_ = false;
    // True only when one open row took the answer; a row already settled gives false, yet the
    // write itself counted as healthy.
    return sqlite3_changes(db_) == 1;
}

Expired OperationStore::Expire(std::int64_t now, int keepDays)
{
    // The newest end is read under one lock; then each batch takes the lock and its own
    // transaction, so other calls get in between batches.
    Expired expired;
    std::int64_t newestEnd = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // COALESCE turns a table with no ended row into 0 rather than NULL.
        Statement s(db_, "SELECT COALESCE(MAX(ended_at), 0) FROM operations WHERE open = 0");
        if (!s.Step()) {
            expired.refusal = "no answer expires: the state cannot be read: " + LastError(db_);
            return expired;
        }
        newestEnd = s.Integer(0);
    }
    const core::ExpiryPlan plan = core::PlanExpiry(now, newestEnd, keepDays);
    if (!plan.drop) {
        expired.refusal = plan.refusal;
        return expired;
    }
    expired.planned = true;
    for (;;) {
        std::lock_guard<std::mutex> lock(mutex_);
        Transaction t(db_);
        Statement pick(db_, "SELECT seq, state, open FROM operations WHERE open = 0 "
                            "AND state IN ('approved', 'declined', 'not-started', 'closed') AND ended_at < ? "
                            "ORDER BY seq LIMIT ?");
        pick.Bind(1, plan.endedBefore);
        pick.Bind(2, std::int64_t{kExpiryBatch});
        std::vector<std::int64_t> seqs;
        int picked = 0;
        while (t.began() && pick.Step()) {
            ++picked;
            // picked counts every row read, while seqs keeps only those MayExpire accepts.
            if (core::MayExpire(pick.Text(1), pick.Integer(2) != 0)) seqs.push_back(pick.Integer(0));
        }
        bool written = t.began() && !pick.failed();
        Statement keep(db_, "INSERT OR REPLACE INTO dropped(key, owner, body_hash, dropped_at) "
                            "SELECT key, owner, body_hash, ? FROM operations WHERE seq = ?");
        Statement drop(db_, "DELETE FROM operations WHERE seq = ?");
        for (std::size_t i = 0; written && i < seqs.size(); ++i) {
            keep.Reset();
            keep.Bind(1, now);
            keep.Bind(2, seqs[i]);
            drop.Reset();
            drop.Bind(1, seqs[i]);
            written = keep.Run() && drop.Run();
        }
        std::string why;
        if (!written) why = LastError(db_);
        if (written && !seqs.empty()) written = t.Commit(&why);
        if (!written) {
            lastWriteFailed_ = true;
            expired.refusal = "expiry stopped, not written: " + why;
            return expired;
        }
        expired.dropped += seqs.size();
        // Example: 500 picked with 480 expirable starts another batch, and 320 picked is the last.
        // A batch where none may expire also ends, since the same rows would be picked again
        // forever.
        if (picked < kExpiryBatch || seqs.empty()) return expired;
    }
}

bool OperationStore::RetryPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    Transaction t(db_);
    bool written = t.began();
    // Nothing waits: health stays as the last real write left it. A small
    // write of another kind may fit where a payment's start does not (a
    // full disk that still has room in the write-ahead log), so it proves
    // nothing.
    if (pending_.empty()) return true;
    for (auto it = pending_.begin(); written && it != pending_.end(); ++it) {
        StoredRow row;
        // A key whose row is no longer open was settled meanwhile: its
        // answer stands.
        if (ReadRow(db_, it->first, &row) == Read::kFailed) written = false;
        else if (row.open) written = WriteAnswer(db_, it->first, it->second, true);
    }
    // The pending answers are committed together: either every one is written and pending_ is
    // emptied, or all of them stay.
    if (written) written = t.Commit();
    lastWriteFailed_ = !written;
    if (written) pending_.clear();
    // True only when nothing is left waiting.
    return pending_.empty();
}

std::map<std::string, std::int64_t> OperationStore::LastApprovals()
{
    std::map<std::string, std::int64_t> last;
    std::lock_guard<std::mutex> lock(mutex_);
    // For each lane, the latest end among its approved rows.
    Statement s(db_, "SELECT lane, MAX(ended_at) FROM operations WHERE state = 'approved' AND ended_at IS NOT NULL "
                     "GROUP BY lane");
    while (s.Step()) last[s.Text(0)] = s.Integer(1);
    return last;
}

std::size_t OperationStore::Running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts only the keys running in this process, not the open rows cut off before.
    return running_.size();
}

std::vector<std::string> OperationStore::BusyLanes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lanes;
    lanes.reserve(lanes_.size());
    // Each lane held by a key running here.
    for (const auto& held : lanes_) lanes.push_back(held.first);
    return lanes;
}

bool OperationStore::Healthy()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Healthy only when the last write succeeded and no answer waits to be written.
    return !lastWriteFailed_ && pending_.empty();
}

}  // namespace store
