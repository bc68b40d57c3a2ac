/*
 * Exercises the operation store against a real SQLite database, in a scratch folder per test, and
 * reopens it as a service restart would. Requests go in through Begin, which admits, waits,
 * answers or refuses. Finish records the answer and wakes any waiter, while Lookup, WithTrace,
 * CutOffs and Expire read or prune what was kept. Further cases import the older line-format file,
 * settle unknown payments from a terminal's last-operation answer, and check that writes the disk
 * refuses are held in memory until RetryPending writes them. A helper opens a second connection to
 * add triggers that make the store's writes fail.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brennickd/core/json_read.h"
#include "brennickd/store/operation_store.h"
#include "brennickd/store/schema.h"
#include "brennickd/store/sqlite_db.h"
#include "support/scratch.h"

namespace {

using store::OperationStore;
using Admission = core::Admission;

// Seconds since the epoch from the wall clock, the clock against which Expire is judged.
std::int64_t WallNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

OperationInfo Op(const std::string& key, const std::string& lane = "1", const std::string& traceId = "",
                 const std::string& owner = "alice", const std::string& operation = "sale",
                 const std::string& started = "2024-05-01T10:00:00")
{
    OperationInfo op;
    op.key = key;
    op.operation = operation;
    op.lane = lane;
    op.traceId = traceId;
    op.currency = "978";
    op.started = started;
    op.owner = owner;
    // The run id follows the key, so a test can check which run a cut-off record kept.
    op.run = "run-" + key;
    return op;
}

store::BeginRequest Request(const OperationInfo& op, const std::string& canonical = "{\"amount\":\"100\"}",
                            const std::string& caller = "")
{
    store::BeginRequest r;
    r.op = op;
    r.canonical = canonical;
    // Body and operation both pass, so admission turns only on the store's state. owns matches the
    // stored owner against the caller, who defaults to the operation's owner.
    r.bodyValid = true;
    r.operationAllowed = true;
    const std::string who = caller.empty() ? op.owner : caller;
    r.owns = [who](const std::string& owner) { return owner == who; };
    return r;
}

store::Owns As(const std::string& who)
{
    return [who](const std::string& owner) { return owner == who; };
}

nlohmann::json Answer(const OperationInfo& op, const std::string& state, const std::string& traceId = "")
{
    // rc is 00 only for approved; the amount is fixed at 100.
    return {{"key", op.key},         {"state", state},   {"rc", state == "approved" ? "00" : "05"},
            {"lane", op.lane},       {"run", op.run},    {"started", op.started},
            {"trace_id", traceId.empty() ? op.traceId : traceId}, {"amount", 100}};
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own folder, named after the test.
        folder_ = ScratchFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()).string();
    }
    void TearDown() override { store_.reset(); }

    // A store on the folder, as a start of the service opens it.
    OperationStore& Reopen()
    {
        // The old store is closed before the new one opens the same folder, as between two runs of
        // the service.
        store_.reset();
        store_ = std::make_unique<OperationStore>();
        std::string reason;
        EXPECT_TRUE(store_->Open(folder_, &reason)) << reason;
        return *store_;
    }

    store::Begun Start(const OperationInfo& op, nlohmann::json* heard = nullptr)
    {
        // The listener copies the answer a waiting caller is given once Finish records it.
        return store_->Begin(Request(op), [heard](const nlohmann::json& a) {
            if (heard != nullptr) *heard = a;
        });
    }

    // Runs SQL on the database beside the store, as another process would.
    void Sql(const std::string& sql)
    {
        // A second connection: a trigger created here fires on the store's own writes.
        store::Db db;
        std::string reason;
        ASSERT_TRUE(db.Open(folder_ + "/" + store::kDatabaseName, &reason)) << reason;
        ASSERT_TRUE(store::Exec(db.get(), sql.c_str(), &reason)) << reason;
    }

    std::string folder_;
    std::unique_ptr<OperationStore> store_;
};

TEST_F(StoreTest, AKnownKeyIsAnsweredWhateverTheStopGateSays)
{
    OperationStore& s = Reopen();
    const OperationInfo done = Op("done", "1"), running = Op("running", "2");
    ASSERT_EQ(Start(done).admission, Admission::kStart);
    s.Finish("done", Answer(done, "approved"));
    ASSERT_EQ(Start(running).admission, Admission::kStart);

    // After BeginStop, known keys are still served: the finished one is answered and the running
    // one waits. Only a new key is refused as stopping.
    s.BeginStop();
    EXPECT_TRUE(s.Stopping());
    store::Begun again = Start(done);
    EXPECT_EQ(again.admission, Admission::kAnswer);
    EXPECT_EQ(again.answer["state"], "approved");
    nlohmann::json heard;
    store::Begun waiting = Start(running, &heard);
    EXPECT_EQ(waiting.admission, Admission::kWait);
    EXPECT_EQ(waiting.answer["state"], "running");
    EXPECT_EQ(Start(Op("new", "3")).admission, Admission::kStopping);

    s.Finish("running", Answer(running, "declined"));
    // Finishing the awaited key hands its final answer to the waiting listener and leaves nothing
    // running.
    EXPECT_EQ(heard["state"], "declined");
    EXPECT_EQ(s.Running(), 0u);
}

TEST_F(StoreTest, ARepeatedKeyMustComeFromItsOwnerWithItsBody)
{
    OperationStore& s = Reopen();
    const OperationInfo mine = Op("k", "1", "", "alice");
    ASSERT_EQ(Start(mine).admission, Admission::kStart);
    // Two tokens that race for one new key: one runs, the other hears no more.
    EXPECT_EQ(s.Begin(Request(Op("k", "1", "", "bob")), nullptr).admission, Admission::kOtherOwner);
    nlohmann::json seen;
    // The other owner's lookup finds nothing, so the key is not revealed to it.
    EXPECT_EQ(s.Lookup("k", As("bob"), &seen), OperationStore::Found::kNone);
    // A different body is refused both while the key runs and after it is done; the original body
    // gets the stored answer.
    EXPECT_EQ(s.Begin(Request(mine, "{\"amount\":\"999\"}"), nullptr).admission, Admission::kOtherBody);
    s.Finish("k", Answer(mine, "approved"));
    EXPECT_EQ(s.Begin(Request(mine, "{\"amount\":\"999\"}"), nullptr).admission, Admission::kOtherBody);
    EXPECT_EQ(Start(mine).admission, Admission::kAnswer);
}

TEST_F(StoreTest, ALaneIsHeldUntilItsRunEnds)
{
    OperationStore& s = Reopen();
    ASSERT_EQ(Start(Op("a", "1")).admission, Admission::kStart);
    // An empty lane name holds a lane like any other, so a second unnamed start is refused as lane
    // busy.
    EXPECT_EQ(Start(Op("b", "")).admission, Admission::kStart);   // the unnamed lane is a lane too
    EXPECT_EQ(Start(Op("c", "")).admission, Admission::kLaneBusy);

    store::Begun busy = Start(Op("d", "1"));
    EXPECT_EQ(busy.admission, Admission::kLaneBusy);
    // The same owner is told which key holds the lane and since when; another owner gets an empty
    // holder.
    EXPECT_EQ(busy.laneHolder, "a");
    EXPECT_EQ(busy.laneSince, "2024-05-01T10:00:00");
    store::Begun other = s.Begin(Request(Op("e", "1", "", "bob")), nullptr);
    EXPECT_EQ(other.admission, Admission::kLaneBusy);
    EXPECT_EQ(other.laneHolder, "");
    // The list holds both busy lanes, the empty name first.
    EXPECT_EQ(s.BusyLanes(), (std::vector<std::string>{"", "1"}));

    s.Finish("a", Answer(Op("a", "1"), "approved"));
    EXPECT_EQ(Start(Op("d", "1")).admission, Admission::kStart);
}

TEST_F(StoreTest, ARunOpenAtARestartStaysUnknownAndNeverRunsAgain)
{
    Reopen();
    const OperationInfo op = Op("cut", "1", "T-1");
    ASSERT_EQ(Start(op).admission, Admission::kStart);
    OperationStore& s = Reopen();

    // The reopened store runs nothing and holds no lane. The run open at the restart is not
    // resumed but answered unknown, keeping its key and run id.
    EXPECT_EQ(s.Running(), 0u);
    EXPECT_TRUE(s.BusyLanes().empty());
    store::Begun again = Start(op);
    EXPECT_EQ(again.admission, Admission::kAnswer);
    EXPECT_EQ(again.answer["state"], "unknown");
    EXPECT_EQ(again.answer["key"], "cut");
    EXPECT_EQ(again.answer["run"], "run-cut");
    nlohmann::json seen;
    EXPECT_EQ(s.Lookup("cut", As("alice"), &seen), OperationStore::Found::kDone);
    EXPECT_EQ(seen["state"], "unknown");

    // The journal search position is saved against the key and comes back with the cut-off record
    // after another reopen.
    s.SaveSearchProgress("cut", 19850, 4096);
    OperationStore& later = Reopen();
    std::vector<store::CutOff> cut = later.CutOffs();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].op.key, "cut");
    EXPECT_EQ(cut[0].op.run, "run-cut");
    EXPECT_EQ(cut[0].journalDay, 19850);
    EXPECT_EQ(cut[0].journalOffset, 4096u);

    // A cut-off record settles only once: the second answer is refused, and the first becomes what
    // the key answers.
    EXPECT_TRUE(later.SettleCutOff("cut", Answer(op, "approved")));
    EXPECT_FALSE(later.SettleCutOff("cut", Answer(op, "declined")));
    EXPECT_TRUE(later.CutOffs().empty());
    EXPECT_EQ(Start(op).answer["state"], "approved");
}

TEST_F(StoreTest, ExpiryDropsOldFinalAnswersOnlyAndLeavesTheKeysSpent)
{
    OperationStore& s = Reopen();
    const OperationInfo approved = Op("approved", "1"), unknown = Op("unknown", "2"), open = Op("open", "3");
    ASSERT_EQ(Start(approved).admission, Admission::kStart);
    ASSERT_EQ(Start(unknown).admission, Admission::kStart);
    ASSERT_EQ(Start(open).admission, Admission::kStart);
    s.Finish("approved", Answer(approved, "approved"));
    s.Finish("unknown", Answer(unknown, "unknown"));

    const std::int64_t now = WallNow();
    // Answers that ended in the future: the clock was set back, nothing goes.
    store::Expired refused = s.Expire(now - 86400, 1);
    EXPECT_FALSE(refused.planned);
    EXPECT_NE(refused.refusal, "");

    // A hundred days on with 90 kept, only the approved answer is dropped; the unknown one is not
    // final and the open one is still running.
    store::Expired expired = s.Expire(now + 100 * 86400, 90);
    EXPECT_TRUE(expired.planned);
    EXPECT_EQ(expired.dropped, 1u);
    nlohmann::json seen;
    EXPECT_EQ(s.Lookup("approved", As("alice"), &seen), OperationStore::Found::kGone);
    // A dropped answer leaves just its key and the state expired. The key stays spent, and Begin
    // reports it gone rather than running it again.
    EXPECT_EQ(seen, (nlohmann::json{{"key", "approved"}, {"state", "expired"}}));
    // Another owner still finds nothing.
    EXPECT_EQ(s.Lookup("approved", As("bob"), &seen), OperationStore::Found::kNone);
    EXPECT_EQ(Start(approved).admission, Admission::kGone);
    EXPECT_EQ(s.Lookup("unknown", As("alice"), &seen), OperationStore::Found::kDone);
    EXPECT_EQ(seen["state"], "unknown");
    EXPECT_EQ(s.Lookup("open", As("alice"), &seen), OperationStore::Found::kRunning);
}

// Lines as an older brennickd wrote them.
std::string StartLine(const std::string& key, const std::string& trace, const std::string& owner = "alice")
{
    // A start line carries the body hash and the operation with its owner; the import takes trace
    // ids from here too.
    return nlohmann::json{{"event", "start"}, {"key", key}, {"hash", store::BodyHash("{}")},
                          {"op", {{"operation", "sale"}, {"lane", "1"}, {"trace_id", trace}, {"currency", "978"},
                                  {"started", "2024-05-01T10:00:00"}, {"owner", owner}}}}
        .dump();
}

std::string DoneLine(const std::string& key, const std::string& state, std::int64_t at, const std::string& trace)
{
    // A done line carries the answer and the time it ended, which expiry later judges.
    return nlohmann::json{{"event", "done"}, {"key", key}, {"hash", store::BodyHash("{}")}, {"at", at},
                          {"owner", "alice"},
                          {"answer", {{"key", key}, {"state", state}, {"lane", "1"}, {"trace_id", trace},
                                      {"started", "2024-05-01T10:00:00"}}}}
        .dump();
}

TEST_F(StoreTest, TheLineFormatIsImportedWithoutItsTornLastLine)
{
    {
        std::ofstream out(folder_ + "/" + store::kLegacyName, std::ios::binary);
        // Lines in turn: a key started and finished, a done line with no start, a line cut inside
        // a string, a started key whose run line follows, and that key's done line with no closing
        // newline.
        out << StartLine("ended", "T-1") << "\n"
            << DoneLine("ended", "approved", 1714557600, "T-1") << "\n"
            << DoneLine("compacted", "declined", 1714557600, "T-2") << "\n"
            << "{\"event\":\"start\",\"key\":\"broken\n"
            << StartLine("cut", "T-1") << "\n"
            << nlohmann::json{{"event", "run"}, {"key", "cut"}, {"run", "run-of-cut"}}.dump() << "\n"
            // A crash in the middle of the next line: what stands parses.
            << DoneLine("cut", "approved", 1714557600, "T-1");
    }
    OperationStore& s = Reopen();
    // The import writes the database and moves the line file to its imported name.
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + store::kDatabaseName));
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + store::kLegacyName));
    EXPECT_TRUE(std::filesystem::exists(folder_ + "/" + store::kImportedName));

    nlohmann::json seen;
    EXPECT_EQ(s.Lookup("ended", As("alice"), &seen), OperationStore::Found::kDone);
    EXPECT_EQ(seen["state"], "approved");
    EXPECT_EQ(s.Lookup("compacted", As("alice"), &seen), OperationStore::Found::kDone);
    EXPECT_EQ(seen["state"], "declined");
    // The broken line is skipped, and the lines after it still import.
    EXPECT_EQ(s.Lookup("broken", As("alice"), &seen), OperationStore::Found::kNone);
    EXPECT_EQ(s.Lookup("cut", As("alice"), &seen), OperationStore::Found::kDone);
    // The last line lacks its newline and counts as torn, so cut stays unknown, with the run id
    // from its run line.
    EXPECT_EQ(seen["state"], "unknown");
    std::vector<store::CutOff> cut = s.CutOffs();
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].op.run, "run-of-cut");
    // The trace ids came from the start's op and from the done line's answer.
    std::vector<nlohmann::json> traced = s.WithTrace("T-1", As("alice"));
    // Both keys of T-1 come back, ended before cut.
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0]["key"], "ended");
    EXPECT_EQ(traced[1]["key"], "cut");
    EXPECT_EQ(s.WithTrace("T-2", As("alice")).size(), 1u);
    // The imported body hash still knows the body.
    store::BeginRequest same = Request(Op("ended"), "{}");
    // The hash of "{}" stored by the import matches the same canonical body, so the key is
    // answered rather than reported as another body.
    EXPECT_EQ(s.Begin(same, nullptr).admission, Admission::kAnswer);
}

TEST_F(StoreTest, ManyImportedAnswersGoInBatches)
{
    const std::int64_t old = WallNow() - 100 * 86400;
    {
        std::ofstream out(folder_ + "/" + store::kLegacyName, std::ios::binary);
        // 1203 old approved answers and one unknown, all ended 100 days ago.
        for (int i = 0; i < 1203; ++i) out << DoneLine("k" + std::to_string(i), "approved", old, "") << "\n";
        out << DoneLine("unknown", "unknown", old, "") << "\n";
    }
    OperationStore& s = Reopen();
    // With 90 days kept, every approved answer drops, including the last of them; the unknown one
    // stays.
    EXPECT_EQ(s.Expire(WallNow(), 90).dropped, 1203u);
    nlohmann::json seen;
    EXPECT_EQ(s.Lookup("k1202", As("alice"), &seen), OperationStore::Found::kGone);
    EXPECT_EQ(s.Lookup("unknown", As("alice"), &seen), OperationStore::Found::kDone);
}

// The terminal's word on its last operation for a purchase of 100 in 978
// on lane, started at 10:00 of 2024-05-01.
nlohmann::json Told(const OperationInfo& question, const std::string& traceId, const std::string& rrn)
{
    // A last-operation answer for the question key, naming the trace id and RRN that the terminal
    // reports.
    nlohmann::json told = Answer(question, "approved", traceId);
    told.update({{"rrn", rrn}, {"currency", 978}, {"last_operation", "purchase"}, {"terminal_date", "240501"},
                 {"terminal_time", "100005"}, {"operation", "last"}});
    return told;
}

TEST_F(StoreTest, TheLastOperationSettlesTheOneUnknownKeyOfItsLaneAndTraceInItsOwnRecord)
{
    Reopen();
    auto sale = [](const std::string& key, const std::string& lane, const std::string& traceId) {
        OperationInfo op = Op(key, lane, traceId, "alice", "purchase", "2024-05-01T10:00:00.000+00:00");
        op.amount = "100";
        return op;
    };
    // one (lane 1, T-1) and twin-a (lane 2, T-2) finish unknown, and Finish settles no key for
    // them.
    for (const OperationInfo& op : {sale("one", "1", "T-1"), sale("twin-a", "2", "T-2")}) {
        ASSERT_EQ(Start(op).admission, Admission::kStart);
        ASSERT_EQ(store_->Finish(op.key, Answer(op, "unknown")).size(), 0u);
    }
    // Cut off by the restart: unknown too.
    ASSERT_EQ(Start(sale("elsewhere", "3", "T-1")).admission, Admission::kStart);
    ASSERT_EQ(Start(sale("twin-b", "2", "T-2")).admission, Admission::kStart);
    // After the reopen, elsewhere (lane 3, T-1) and twin-b (lane 2, T-2) are unknown too.
    OperationStore& s = Reopen();
    // Another key heard the RRN the terminal tells for lane 3.
    const OperationInfo other = sale("other", "4", "T-9");
    ASSERT_EQ(Start(other).admission, Admission::kStart);
    nlohmann::json otherAnswer = Answer(other, "approved");
    otherAnswer["rrn"] = "000000000333";
    s.Finish("other", otherAnswer);

    const OperationInfo last = Op("last-1", "1", "", "alice", "last", "2024-05-01T11:00:00.000+00:00");
    ASSERT_EQ(Start(last).admission, Admission::kStart);
    nlohmann::json heardBySettled;
    store::Finished told;
    // Lane 1 has only one unknown payment with T-1, and the RRN is new, so Finish settles it and
    // returns its key. elsewhere shares the trace but not the lane.
    EXPECT_EQ(s.Finish("last-1", Told(last, "T-1", "123456789012"), {},
                       [&](const store::Finished& done) {
                           told = done;
                           // Recorded before anybody hears the question's answer.
                           s.Lookup("one", As("alice"), &heardBySettled);
                       }),
              "one");
    EXPECT_EQ(told.answer["settled"], true);
    EXPECT_EQ(heardBySettled["state"], "approved");
    EXPECT_EQ(heardBySettled["rrn"], "123456789012");
    // The settled record takes the terminal's RRN and names the question that settled it, while
    // its owner stays the same.
    EXPECT_EQ(heardBySettled["resolved_by"]["key"], "last-1");
    nlohmann::json seen;
    s.Lookup("elsewhere", As("alice"), &seen);
    EXPECT_EQ(seen["state"], "unknown");
    std::string owner;
    ASSERT_TRUE(s.OwnerOf("one", &owner));
    EXPECT_EQ(owner, "alice");

    // Two sales of one trace id: the terminal cannot say which it meant.
    const OperationInfo last2 = Op("last-2", "2", "", "alice", "last", "2024-05-01T11:00:00.000+00:00");
    ASSERT_EQ(Start(last2).admission, Admission::kStart);
    // Lane 2 holds both twin-a and twin-b with T-2, so nothing is settled, and the question's
    // answer says why, counting the two.
    EXPECT_EQ(s.Finish("last-2", Told(last2, "T-2", "123456789013")), "");
    for (const char* key : {"twin-a", "twin-b"}) {
        s.Lookup(key, As("alice"), &seen);
        EXPECT_EQ(seen["state"], "unknown") << key;
    }
    s.Lookup("last-2", As("alice"), &seen);
    EXPECT_EQ(seen["settled"], false);
    EXPECT_NE(core::Text(seen, "why").find("2 unknown payments"), std::string::npos);
    // An RRN that another key heard settles nothing; an earlier question
    // that told it is no such key.
    const OperationInfo last3 = Op("last-3", "3", "", "alice", "last", "2024-05-01T11:00:00.000+00:00");
    ASSERT_EQ(Start(last3).admission, Admission::kStart);
    // Lane 3 has only elsewhere with T-1, but the RRN was already heard by other, so elsewhere
    // stays unknown.
    EXPECT_EQ(s.Finish("last-3", Told(last3, "T-1", "000000000333")), "");
    // A run of the journal alone on the lane, in between.
    store::LastQuestion journal;
    journal.journalRuns = {{"j1", "", "2024-05-01T10:30:00.000+00:00", false}};
    const OperationInfo last4 = Op("last-4", "3", "", "alice", "last", "2024-05-01T11:00:01.000+00:00");
    ASSERT_EQ(Start(last4).admission, Admission::kStart);
    // A journal run on lane 3, timed between the sale and the question, blocks the match, and the
    // why names it.
    EXPECT_EQ(s.Finish("last-4", Told(last4, "T-1", "000000000444"), journal), "");
    s.Lookup("last-4", As("alice"), &seen);
    EXPECT_NE(core::Text(seen, "why").find("run j1"), std::string::npos);
    // Lane 3 still has elsewhere unknown; lane 1 has none left once one was settled.
    EXPECT_EQ(s.OldestUnknownStart("3"), "2024-05-01T10:00:00.000+00:00");
    EXPECT_EQ(s.OldestUnknownStart("1"), "");
}

TEST_F(StoreTest, AnAnswerTheDiskRefusesIsKeptUntilItIsWritten)
{
    OperationStore& s = Reopen();
    const OperationInfo op = Op("k", "1");
    ASSERT_EQ(Start(op).admission, Admission::kStart);
    // From here every update of operations fails, which is the write that Finish makes.
    Sql("CREATE TRIGGER refuse BEFORE UPDATE ON operations BEGIN SELECT RAISE(ABORT, 'disk refused'); END");

    nlohmann::json heard;
    store::Begun waiting = Start(op, &heard);
    ASSERT_EQ(waiting.admission, Admission::kWait);
    s.Finish("k", Answer(op, "approved"));
    // The waiter still hears the answer, and lookups and Begin serve it from memory. The key is
    // not taken for a cut-off run, and its lane is freed.
    EXPECT_EQ(heard["state"], "approved");
    EXPECT_FALSE(s.Healthy());
    nlohmann::json seen;
    EXPECT_EQ(s.Lookup("k", As("alice"), &seen), OperationStore::Found::kDone);
    EXPECT_EQ(seen["state"], "approved");
    EXPECT_EQ(Start(op).answer["state"], "approved");
    EXPECT_TRUE(s.CutOffs().empty());
    EXPECT_FALSE(s.SettleCutOff("k", Answer(op, "declined")));
    EXPECT_TRUE(s.BusyLanes().empty());
    // The pending write still fails, so the store stays unhealthy until the trigger goes.
    EXPECT_FALSE(s.RetryPending());
    EXPECT_FALSE(s.Healthy());

    Sql("DROP TRIGGER refuse");
    // Once the disk takes it, the pending answer is written and health returns; the reopen shows
    // it reached the database.
    EXPECT_TRUE(s.RetryPending());
    EXPECT_TRUE(s.Healthy());
    Reopen();
    EXPECT_EQ(store_->Lookup("k", As("alice"), &seen), OperationStore::Found::kDone);
    EXPECT_EQ(seen["state"], "approved");
}

TEST_F(StoreTest, AStartTheDiskRefusesRunsNothing)
{
    OperationStore& s = Reopen();
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON operations BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
    store::Begun refused = Start(Op("k", "1"));
    // Admission still says start, but notRecorded and the failure text mark that nothing is to
    // run. No run or lane is held.
    EXPECT_EQ(refused.admission, Admission::kStart);
    EXPECT_TRUE(refused.notRecorded);
    EXPECT_EQ(refused.failure.rfind("not written: ", 0), 0u) << refused.failure;
    EXPECT_EQ(s.Running(), 0u);
    EXPECT_TRUE(s.BusyLanes().empty());
    EXPECT_FALSE(s.Healthy());

    // Health comes back with the next start that the disk takes, not with
    // a write of another kind that may fit where a start does not.
    Sql("DROP TRIGGER refuse");
    // RetryPending reports success, yet the store stays unhealthy until a start is recorded.
    EXPECT_TRUE(s.RetryPending());
    EXPECT_FALSE(s.Healthy());
    store::Begun again = Start(Op("k", "1"));
    EXPECT_EQ(again.admission, Admission::kStart);
    EXPECT_FALSE(again.notRecorded);
    EXPECT_TRUE(s.Healthy());
}

TEST_F(StoreTest, EveryCommitIsOnTheDiskBeforeItReturns)
{
    store::Db db;
    std::string reason;
    ASSERT_TRUE(db.Open(folder_ + "/pragmas.sqlite", &reason)) << reason;
    ASSERT_TRUE(store::SetServicePragmas(db.get(), &reason)) << reason;
    store::Statement synchronous(db.get(), "PRAGMA synchronous");
    ASSERT_TRUE(synchronous.Step());
    EXPECT_EQ(synchronous.Integer(0), 2);   // FULL
    store::Statement journal(db.get(), "PRAGMA journal_mode");
    ASSERT_TRUE(journal.Step());
    // Write-ahead logging: journal_mode reads back as wal.
    EXPECT_EQ(journal.Text(0), "wal");
}

}  // namespace
