// What the terminal's last operation proves of a payment nobody heard the
// end of: each rule on its own, against one payment that it does settle.
#include <gtest/gtest.h>

#include "brennickd/core/last_operation.h"
#include "brennickd/core/request.h"

namespace {

class LastOperation : public ::testing::Test {
protected:
    void SetUp() override
    {
        unknown_ = {"K", "purchase", "1", "INV-7", "643", "2026-12-08T09:58:00.000+01:00", "alice", "kabc000000000001",
                    "221"};
        facts_.question = {"Q", "last", "1", "", "", "2026-12-08T10:00:00.000+01:00", "alice", "qabc000000000001", ""};
        facts_.told = {{"key", "Q"},          {"state", "approved"},     {"rc", "00"},
                       {"rrn", "634214000042"}, {"auth_code", "A12345"},   {"amount", 221},
                       {"currency", 643},       {"trace_id", "INV-7"},     {"last_operation", "purchase"},
                       {"terminal_date", "261208"}, {"terminal_time", "095805"}, {"slip", "SALE 2.21"},
                       {"operation", "last"},   {"lane", "1"},             {"run", "qabc000000000001"}};
        facts_.unknowns = {unknown_};
    }

    std::string Why() { return core::SettleFromLast(facts_).why; }

    OperationInfo unknown_;
    core::LastFacts facts_;
};

TEST_F(LastOperation, ItsOwnSaleSettlesWithTheTerminalsWords)
{
    core::Proof proof = core::SettleFromLast(facts_);
    ASSERT_EQ(proof.key, "K") << proof.why;
    EXPECT_EQ(proof.answer["key"], "K");
    EXPECT_EQ(proof.answer["state"], "approved");
    EXPECT_EQ(proof.answer["rrn"], "634214000042");
    EXPECT_EQ(proof.answer["auth_code"], "A12345");
    EXPECT_EQ(proof.answer["operation"], "purchase");
    EXPECT_EQ(proof.answer["run"], "kabc000000000001");
    EXPECT_EQ(proof.answer["resolved_by"]["key"], "Q");
    EXPECT_FALSE(proof.answer.contains("resolve"));
    nlohmann::json asked = facts_.told;
    core::NoteProof(proof, &asked);
    EXPECT_EQ(asked["settled"], true);
    EXPECT_EQ(asked["settled_key"], "K");
}

TEST_F(LastOperation, AnotherOperationOfTheTraceIdSettlesNothing)
{
    // A refund or cancel of the sale's trace id, another amount, another
    // currency: each is another operation.
    facts_.told["last_operation"] = "refund";
    EXPECT_NE(Why().find("refund"), std::string::npos);
    facts_.told["last_operation"] = 8;   // the terminal named only the question
    EXPECT_NE(Why().find("the payment a purchase"), std::string::npos);
    facts_.told.erase("last_operation");
    EXPECT_NE(Why().find("which kind"), std::string::npos);
    SetUp();
    facts_.told["amount"] = 100;
    EXPECT_NE(Why().find("amount of 100"), std::string::npos);
    SetUp();
    facts_.told["currency"] = 978;
    EXPECT_NE(Why().find("currency 978"), std::string::npos);
    // A payment that named no currency took the terminal's.
    facts_.unknowns[0].currency = "";
    EXPECT_EQ(Why(), "");
}

TEST_F(LastOperation, AnOlderOperationOfTheTraceIdIsToldApartByItsTimeAndRrn)
{
    // The first sale of INV-7, two hours before this one.
    facts_.told["terminal_time"] = "075805";
    EXPECT_NE(Why().find("before the payment started"), std::string::npos);
    // The terminal's clock may run behind by the allowance.
    facts_.told["terminal_time"] = "095400";
    EXPECT_EQ(Why(), "");
    facts_.clockAllowanceSeconds = 0;
    EXPECT_NE(Why().find("before the payment started"), std::string::npos);
    facts_.told.erase("terminal_time");
    EXPECT_NE(Why().find("no date and time"), std::string::npos);
    SetUp();
    // Its RRN is what another key or an earlier run of the journal heard.
    facts_.rrnHolders = {{"K-first", "a000000000000001"}};
    EXPECT_NE(Why().find("key K-first"), std::string::npos);
    facts_.rrnHolders = {{"", "a000000000000001"}};
    EXPECT_NE(Why().find("run a000000000000001 in the journal"), std::string::npos);
    // The question's own answer and the payment's own run hold it too.
    facts_.rrnHolders = {{"Q", "qabc000000000001"}, {"", "kabc000000000001"}};
    EXPECT_EQ(Why(), "");
}

TEST_F(LastOperation, ARunOnTheLaneBetweenThePaymentAndTheQuestionSettlesNothing)
{
    facts_.laneRuns = {{"j000000000000001", "", "2026-12-08T09:59:00.000+01:00", false}};
    EXPECT_NE(Why().find("run j000000000000001"), std::string::npos);
    // The same instant in another zone offset: still between.
    facts_.laneRuns = {{"", "P", "2026-12-08T08:59:00.000+00:00", false}};
    EXPECT_NE(Why().find("key P"), std::string::npos);
    // A start that cannot be read may have been anywhere.
    facts_.laneRuns = {{"x", "", "yesterday", false}};
    EXPECT_NE(Why().find("another run"), std::string::npos);
    // Before the payment, the payment's and the question's own runs, and
    // another question (no money moves) are no such run.
    facts_.laneRuns = {{"a", "", "2026-12-08T09:57:00.000+01:00", false},
                       {"kabc000000000001", "K", "2026-12-08T09:58:00.000+01:00", false},
                       {"qabc000000000001", "Q", "2026-12-08T10:00:00.000+01:00", false},
                       {"b", "Q0", "2026-12-08T09:59:00.000+01:00", true}};
    EXPECT_EQ(Why(), "");
}

TEST_F(LastOperation, ThePaymentMustBeTheOneUnknownOfItsTraceIdOnTheQuestionsLane)
{
    facts_.unknowns.push_back(unknown_);
    facts_.unknowns.back().key = "K2";
    EXPECT_NE(Why().find("2 unknown payments"), std::string::npos);
    SetUp();
    // The default lane is a lane of its own, not any lane.
    facts_.unknowns[0].lane = "";
    EXPECT_NE(Why().find("another lane"), std::string::npos);
    facts_.unknowns[0].lane = "1";
    facts_.told["trace_id"] = "INV-8";
    EXPECT_NE(Why().find("no unknown payment"), std::string::npos);
    facts_.told.erase("trace_id");
    EXPECT_NE(Why().find("carries no trace id"), std::string::npos);
    SetUp();
    facts_.question.started = "2026-12-08T09:57:00.000+01:00";
    EXPECT_NE(Why().find("question started before"), std::string::npos);
    // The question never settles itself.
    facts_.unknowns[0].key = "Q";
    EXPECT_NE(Why().find("no unknown payment"), std::string::npos);
}

TEST_F(LastOperation, OnlyAnOperationTheTerminalToldSettles)
{
    // "No last operation" (RC 25, no trace id), a question that never
    // reached the terminal, one whose own end is unknown.
    for (const char* state : {"not-started", "unknown"}) {
        facts_.told["state"] = state;
        EXPECT_NE(Why().find("told no operation"), std::string::npos) << state;
    }
    SetUp();
    facts_.told = {{"state", "declined"}, {"rc", "25"}, {"text", "NO LAST OPERATION"}};
    EXPECT_EQ(core::SettleFromLast(facts_).key, "");
    SetUp();
    facts_.told["state"] = "declined";
    facts_.told["rrn"] = nullptr;
    EXPECT_EQ(Why(), "");   // a decline with no RRN is a decline
    facts_.told["state"] = "approved";
    EXPECT_NE(Why().find("no RRN"), std::string::npos);
}

TEST_F(LastOperation, ATraceIdThatLooksLikeACardNumberSettlesInItsMaskedForm)
{
    // Brennick reports the terminal's trace id masked; the state keeps the
    // payment's masked the same way.
    facts_.unknowns[0].traceId = TraceKey("4111111111111111");
    facts_.told["trace_id"] = "411111******1111";
    EXPECT_EQ(core::SettleFromLast(facts_).key, "K");
    EXPECT_EQ(core::SettleFromLast(facts_).answer["trace_id"], "411111******1111");
}

TEST(LastOperationRequest, NamesTheOperationAndTheLaneOnly)
{
    OperationRequest request;
    RequestError error;
    for (const char* body : {R"({"operation":"last","lane":"1","trace_id":"INV-9"})",
                             R"({"operation":8,"amount":221})"}) {
        EXPECT_FALSE(ParseOperationRequest(body, &request, &error)) << body;
        EXPECT_EQ(error.status, 422) << body;
    }
    EXPECT_EQ(error.field, "amount");
    EXPECT_TRUE(ParseOperationRequest(R"({"operation":"last","lane":"1"})", &request, &error));
}

TEST(LastOperationTimes, AreComparedAcrossZoneOffsets)
{
    long long summer = 0, winter = 0;
    ASSERT_TRUE(core::EpochMs("2026-10-25T02:30:00.000+02:00", &summer));
    ASSERT_TRUE(core::EpochMs("2026-10-25T02:10:00.000+01:00", &winter));
    EXPECT_LT(summer, winter);
    EXPECT_FALSE(core::EpochMs("2026-10-25T02:30:00.000+2", &summer));
    EXPECT_FALSE(core::EpochMs("2026-13-25T02:30:00", &summer));
}

}  // namespace
