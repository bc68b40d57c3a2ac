// The money rules of brennickd, each on its own: who is answered what
// before anything runs, when an answer may go, what settles an unknown key,
// which report lines count.
#include <gtest/gtest.h>

#include "brennickd/auth/scopes.h"
#include "brennickd/core/answer.h"
#include "brennickd/core/admission.h"
#include "brennickd/core/closing.h"
#include "brennickd/core/expiry.h"
#include "brennickd/core/json_read.h"
#include "brennickd/core/report_reader.h"
#include "brennickd/core/settlement.h"

namespace {

using core::Admission;
using core::KeyState;

// New-key facts that pass every check: the three flags that must be true are set, and the rest
// keep defaults that the first check of ANewKeyFacesEachCheckInTurn shows to admit a start.
core::NewKeyFacts AllWell()
{
    core::NewKeyFacts f;
    f.bodyValid = f.operationAllowed = f.haveRunId = true;
    return f;
}

TEST(Admission, AKnownKeyIsAnsweredWhateverElseGoesWrong)
{
    // Every fact that would refuse a new key at once: a stop, no random
    // source, a busy lane, a body that does not parse.
    core::NewKeyFacts worst;
    // Only stopping and laneBusy are set; the body, operation and run-id flags keep the defaults
    // that AllWell has to switch on, so every new-key check would fail.
    worst.stopping = worst.laneBusy = true;
    for (KeyState state : {KeyState::kRunning, KeyState::kDone, KeyState::kDropped}) {
        // By the cases below, the two flags say that the caller owns the key and sent the same
        // body. A known key is then judged by its state alone: running waits, done answers,
        // dropped is gone.
        core::KnownKey known{state, true, true};
        Admission a = core::Admit(known, worst);
        EXPECT_EQ(a, state == KeyState::kRunning ? Admission::kWait
                     : state == KeyState::kDone  ? Admission::kAnswer
                                                 : Admission::kGone);
        // Another token learns nothing of the key, not even its body.
        EXPECT_EQ(core::Admit({state, false, false}, worst), Admission::kOtherOwner);
        // With the owner matching but not the body, the answer is kOtherBody; with neither
        // matching it is kOtherOwner, so ownership is checked first.
        EXPECT_EQ(core::Admit({state, true, false}, worst), Admission::kOtherBody);
    }
}

// Each step adds one more fault and keeps the earlier ones, so the expected results give the
// priority: bad body, then not allowed, then stopping, then no run id, then lane busy.
TEST(Admission, ANewKeyFacesEachCheckInTurn)
{
    core::KnownKey fresh;
    EXPECT_EQ(core::Admit(fresh, AllWell()), Admission::kStart);
    core::NewKeyFacts f = AllWell();
    f.laneBusy = true;
    EXPECT_EQ(core::Admit(fresh, f), Admission::kLaneBusy);
    f.haveRunId = false;
    EXPECT_EQ(core::Admit(fresh, f), Admission::kNoRandom);
    f.stopping = true;
    EXPECT_EQ(core::Admit(fresh, f), Admission::kStopping);
    f.operationAllowed = false;
    EXPECT_EQ(core::Admit(fresh, f), Admission::kNotAllowed);
    f.bodyValid = false;
    EXPECT_EQ(core::Admit(fresh, f), Admission::kBadBody);
}

TEST(Expiry, OnlyFinalAnswersGoAndNeverWhileTheClockStandsBehindThem)
{
    // The second argument, per the note below, marks an answer whose end is not recorded yet. With
    // it false, only approved, declined and not-started may go.
    EXPECT_TRUE(core::MayExpire("approved", false));
    EXPECT_TRUE(core::MayExpire("declined", false));
    EXPECT_TRUE(core::MayExpire("not-started", false));
    EXPECT_FALSE(core::MayExpire("unknown", false));
    EXPECT_FALSE(core::MayExpire("approved", true));   // its end is not recorded yet
    EXPECT_FALSE(core::MayExpire("running", true));

    const std::int64_t now = 1800000000;
    // The answer ended 10 seconds ago and 90 days are kept, so endedBefore = now - 90 * 86400 =
    // now - 7776000. No end lies ahead of the clock, so the drop is planned.
    core::ExpiryPlan plan = core::PlanExpiry(now, now - 10, 90);
    EXPECT_TRUE(plan.drop);
    EXPECT_EQ(plan.endedBefore, now - 90 * 86400);
    EXPECT_TRUE(core::PlanExpiry(now, 0, 1).drop);   // nothing ended yet

    // The clock stepped back 400 days: every answer would look fresh, or,
    // stepped forward again, every one old. Nothing goes and it is said.
    plan = core::PlanExpiry(now - 400 * 86400, now, 1);
    // Here now lies 400 * 86400 = 34560000 seconds behind the latest recorded end. That is far
    // past the gap the 60-second case passes, so the plan refuses and its refusal names the clock.
    EXPECT_FALSE(plan.drop);
    EXPECT_NE(plan.refusal.find("clock"), std::string::npos);
    // Within a couple of minutes it is two reads of one clock.
    EXPECT_TRUE(core::PlanExpiry(now, now + 60, 1).drop);
    EXPECT_FALSE(core::PlanExpiry(now, now, 0).drop);
}

nlohmann::json UnknownAnswer(const std::string& key, const std::string& started)
{
    // A stored unknown answer as a closing finds it, still carrying the resolve field that a
    // closed answer must lose.
    return {{"key", key}, {"state", "unknown"}, {"trace_id", "INV-7"}, {"lane", "1"}, {"started", started},
            {"resolve", "ask"}, {"rc", nullptr}};
}

TEST(Settlement, ACutOffRunIsUnknownUntilItsJournalEndSaysOtherwise)
{
    OperationInfo op{"K", "purchase", "1", "INV-1", "643", "2026-12-08T10:00:00.000+00:00", "admin", "abc123def4567890", "221"};
    // A run cut off before its end is reported unknown and keeps its run id, so its journal end
    // can later be matched.
    nlohmann::json cut = core::CutOffAnswer(op);
    EXPECT_EQ(cut["state"], "unknown");
    EXPECT_EQ(cut["run"], "abc123def4567890");
    EXPECT_TRUE(cut.contains("resolve"));
    nlohmann::json end = {{"event", "end"}, {"run", "abc123def4567890"}, {"outcome", "completed"}, {"exit", 0},
                          {"ms", 10}, {"result", {{"RC", "00"}, {"RRN", "000000000042"}, {"AMOUNT", "221"}}}};
    // The end line of that run settles it: RC 00 reads as approved, the RRN is copied, and the
    // AMOUNT text 221 becomes the number 221.
    nlohmann::json settled = core::JournalEndAnswer(op, end);
    EXPECT_EQ(settled["state"], "approved");
    EXPECT_EQ(settled["rrn"], "000000000042");
    EXPECT_EQ(settled["amount"], 221);
}

TEST(Closing, APersonClosesOnlyAnUnknownPaymentAndSaysAsWhatAndWhy)
{
    core::Closing c;
    std::string error, field;
    EXPECT_TRUE(core::ParseClosing({{"as", "not-charged"}, {"reason", "the slip says declined"}}, &c, &error, &field));
    EXPECT_EQ(c.as, "not-charged");
    std::string cyrillic;
    // Each two-byte UTF-8 character counts once. Since 400 of them (800 bytes) pass while 501
    // ASCII bytes fail below, the reason's limit counts characters and lies between 400 and 500.
    for (int i = 0; i < 400; ++i) cyrillic += "\xd0\x96";   // 400 characters, 800 bytes
    EXPECT_TRUE(core::ParseClosing({{"as", "declined"}, {"reason", cyrillic}}, &c, &error, &field)) << error;
    // Refused in turn: an as outside the allowed words, an as that is not text, a reason that is
    // missing, empty, multi-line or 501 characters long, an extra field, and a body that is no
    // object.
    for (const nlohmann::json& bad : {nlohmann::json{{"as", "refunded"}, {"reason", "x"}},
                                      nlohmann::json{{"as", 5}, {"reason", "x"}},
                                      nlohmann::json{{"as", "approved"}},
                                      nlohmann::json{{"as", "approved"}, {"reason", ""}},
                                      nlohmann::json{{"as", "approved"}, {"reason", "line\nbreak"}},
                                      nlohmann::json{{"as", "approved"}, {"reason", std::string(501, 'r')}},
                                      nlohmann::json{{"as", "approved"}, {"reason", "x"}, {"amount", 5}},
                                      nlohmann::json::array()}) {
        EXPECT_FALSE(core::ParseClosing(bad, &c, &error, &field)) << bad.dump();
        EXPECT_FALSE(error.empty());
    }
    // Only an unknown payment may be closed; a final answer, a closed one and a running one may
    // not.
    EXPECT_TRUE(core::MayClose({{"state", "unknown"}}));
    for (const char* state : {"approved", "declined", "not-started", "closed", "running"})
        EXPECT_FALSE(core::MayClose({{"state", state}})) << state;

    core::Closing closing{"approved", "slip 4111111111111111 shows APPROVED"};
    // The closed answer keeps stored fields such as trace_id, records who closed it and as what,
    // and drops resolve. The long digit run in the reason does not reach closed_reason.
    nlohmann::json closed = core::ClosedAnswer(UnknownAnswer("K", "2026-12-08T09:59:00.000+00:00"), closing,
                                               "t1", "2026-12-08T10:05:00.000+00:00");
    EXPECT_EQ(closed["state"], "closed");
    EXPECT_EQ(closed["closed_as"], "approved");
    EXPECT_EQ(closed["closed_by"], "t1");
    EXPECT_EQ(closed["trace_id"], "INV-7");
    EXPECT_FALSE(closed.contains("resolve"));
    EXPECT_EQ(closed["closed_reason"].get<std::string>().find("4111111111111111"), std::string::npos);
}

TEST(Report, OnlyTheLinesOfItsOwnRunCountAndAFloodIsUnknown)
{
    // The reader keeps only lines of run1, and the 64 bounds how much it holds; the 100-byte line
    // without a newline passes it.
    core::ReportReader r("run1", 64);
    std::string lines = "{\"event\":\"call\",\"run\":\"other\"}\n{\"event\":\"end\",\"run\":5}\nnot json\n"
                        "{\"event\":\"call\",\"run\":\"run1\"}\n{\"event\":\"end\",\"run\":\"run1\",\"x\":1}\n"
                        "{\"event\":\"end\",\"run\":\"run1\",\"x\":2}\n";
    // In pieces, as a pipe gives them.
    for (std::size_t i = 0; i < lines.size(); i += 7) r.Take(lines.data() + i, std::min<std::size_t>(7, lines.size() - i));
    EXPECT_EQ(r.Call()["run"], "run1");
    EXPECT_EQ(r.End()["x"], 1);
    EXPECT_FALSE(r.Overflowed());
    std::string flood(100, 'x');
    r.Take(flood.data(), flood.size());
    // Once overflowed, the reader gives neither call nor end, so a flooded report cannot be read
    // as a result.
    EXPECT_TRUE(r.Overflowed());
    EXPECT_TRUE(r.Call().is_null());
    EXPECT_TRUE(r.End().is_null());
}

TEST(JsonRead, AFieldOfAnotherTypeReadsAsAbsent)
{
    nlohmann::json j = {{"scope", 5}, {"code", "123"}, {"n", 7}, {"arr", {1, 2}}};
    // scope is a number, so Text returns the fallback; code is text, so Integer gives the fallback
    // rather than converting "123".
    EXPECT_EQ(core::Text(j, "scope", "pay"), "pay");
    EXPECT_EQ(core::Text(j, "code"), "123");
    EXPECT_EQ(core::Integer(j, "code", -1), -1);
    EXPECT_EQ(core::Integer(j, "n", -1), 7);
    EXPECT_EQ(core::Text(nlohmann::json::array({1}), "code", "x"), "x");
    EXPECT_TRUE(core::Field(j, "missing").is_null());
    EXPECT_TRUE(core::Parse("{\"a\":").is_null());
    EXPECT_TRUE(core::Parse("[1,2]").is_array());
}

TEST(Scopes, EachRouteNeedsItsCredentialAndAPageMayOnlyPay)
{
    std::string rest;
    // The rest is the key after the operations path, or, for a trace search, the query value still
    // percent-encoded. A POST to a key's path and the healthz path are no route.
    EXPECT_EQ(auth::RouteOf("GET", "/v1/operations/k-1", &rest), auth::Route::kGetOperation);
    EXPECT_EQ(rest, "k-1");
    EXPECT_EQ(auth::RouteOf("GET", "/v1/operations?trace_id=INV%2D1", &rest), auth::Route::kByTrace);
    EXPECT_EQ(rest, "INV%2D1");
    EXPECT_EQ(auth::RouteOf("POST", "/v1/operations/k-1", &rest), auth::Route::kNone);
    EXPECT_EQ(auth::RouteOf("GET", "/v1/healthz", &rest), auth::Route::kNone);
    EXPECT_EQ(auth::RouteOf("DELETE", "/v1/tokens/t1", &rest), auth::Route::kRevoke);

    // Going by these cases, a true first field gives the admin credential every route and
    // operation, and a true fourth field makes the monitor.
    Credential page{false, "t1", "https://pos.example"}, admin{true, "admin", ""};
    for (auth::Route r : {auth::Route::kStatus, auth::Route::kPairingCodes, auth::Route::kTokens, auth::Route::kRevoke}) {
        EXPECT_FALSE(auth::Reaches(page, r));
        EXPECT_TRUE(auth::Reaches(admin, r));
    }
    for (auth::Route r : {auth::Route::kPostOperation, auth::Route::kGetOperation, auth::Route::kByTrace})
        EXPECT_TRUE(auth::Reaches(page, r));
    // A page may run only purchase and last; refund, cancel, end-of-day and the empty name are
    // refused to it but allowed to admin.
    EXPECT_TRUE(auth::MayRun(page, "purchase"));
    EXPECT_TRUE(auth::MayRun(page, "last"));
    for (const char* op : {"refund", "cancel", "end-of-day", ""}) {
        EXPECT_FALSE(auth::MayRun(page, op));
        EXPECT_TRUE(auth::MayRun(admin, op));
    }

    // The monitor reads health, status and metrics, and nothing that pays,
    // names a key or pairs; a page's token reads no metrics.
    EXPECT_EQ(auth::RouteOf("GET", "/metrics", &rest), auth::Route::kMetrics);
    Credential monitor{false, "monitor", "", true};
    for (auth::Route r : {auth::Route::kHealth, auth::Route::kStatus, auth::Route::kMetrics})
        EXPECT_TRUE(auth::Reaches(monitor, r));
    for (auth::Route r : {auth::Route::kPostOperation, auth::Route::kGetOperation, auth::Route::kByTrace,
                          auth::Route::kClose, auth::Route::kPairingCodes, auth::Route::kTokens, auth::Route::kRevoke,
                          auth::Route::kNone})
        EXPECT_FALSE(auth::Reaches(monitor, r));
    for (const char* op : {"purchase", "last", "refund"}) EXPECT_FALSE(auth::MayRun(monitor, op));
    EXPECT_FALSE(auth::Reaches(page, auth::Route::kMetrics));
    EXPECT_TRUE(auth::Reaches(admin, auth::Route::kMetrics));
}

// A run that stopped before the library tells the cashier the box and, where
// the box has only codes, the reason in words; it never claims a charge.
TEST(Answer, ARunStoppedBeforeTheLibraryTellsTheBoxAndItsReasonInWords)
{
    OperationInfo op;
    op.key = "k";
    op.operation = "purchase";
    RunReport run;
    run.started = true;
    run.exitCode = 2;
    run.end = {{"event", "end"}, {"run", "r"}, {"outcome", "files-not-created"}, {"exit", 2},
               {"box", "Unable to create file /x/output.dat! d (13)"},
               {"error", {{"code", 13}, {"detail", "Permission denied"}}}};
    nlohmann::json a = MakeAnswer(op, run);
    EXPECT_EQ(a["state"], "not-started");
    // The run stopped before the library, so the state is not-started rather than a charge. The
    // text joins the box and the error detail with a colon.
    EXPECT_EQ(a["text"], "Unable to create file /x/output.dat! d (13): Permission denied");

    // Words the box carries already are not said twice; a box alone stays.
    run.end["box"] = "Unable to write the journal in /j! d (13) Permission denied: add the user u to the group g.";
    // The box already holds the detail, so it stands alone rather than saying it twice.
    EXPECT_EQ(MakeAnswer(op, run)["text"], run.end["box"]);
    run.end.erase("error");
    run.end["box"] = "Invalid instance id!";
    EXPECT_EQ(MakeAnswer(op, run)["text"], "Invalid instance id!");
}

}  // namespace
