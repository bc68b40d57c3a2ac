/*
 * Tests that TokenBook pairing codes expire, work once, and lock out after repeated wrong guesses,
 * and that issued tokens survive reopening the same state folder. Each test opens a book on its
 * own folder, issues codes with NewCode, redeems them with Pair, then checks the Credential and
 * the stored file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "brennickd/auth/tokens.h"
#include "support/scratch.h"

namespace {

// Gives each test its own scratch folder named after the test and deletes it afterwards, so Open
// never sees tokens left by another test.
struct StateFolder {
    std::filesystem::path path =
        ScratchFolder(std::string("tokens-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~StateFolder() { std::filesystem::remove_all(path); }
};

}  // namespace

// A code pairs once, within its five minutes; the token is kept hashed and
// read back bound to its origin; revoking it closes it.
TEST(TokenBook, CodesPairOnceInTimeAndTokensOutliveARestart)
{
    StateFolder state;
    std::string reason, token;
    Credential made, found;
    TokenBook book;
    ASSERT_TRUE(book.Open(state.path.string(), &reason)) << reason;
    auto now = TokenBook::Clock::now();
    // late is issued at now, so pairing it at now+301 is one second past 300; code, issued ten
    // seconds later, is still valid at now+300.
    std::string late = book.NewCode(false, now);
    std::string code = book.NewCode(false, now + std::chrono::seconds(10));
    ASSERT_EQ(code.size(), 6u);
    const std::string page = "https://pos.example";
    EXPECT_EQ(book.Pair(late, page, &token, &made, now + std::chrono::seconds(301)), TokenBook::Paired::kBadCode);
    ASSERT_EQ(book.Pair(code, page, &token, &made, now + std::chrono::seconds(300)), TokenBook::Paired::kDone);
    EXPECT_EQ(book.Pair(code, page, &token, &made, now), TokenBook::Paired::kBadCode);   // used
    EXPECT_FALSE(made.admin);

    {
        std::ifstream in(state.path / "brennickd-tokens.json");
        std::stringstream kept;
        kept << in.rdbuf();
        // Only a hashed form should be stored, so the raw token must not appear in the file.
        EXPECT_EQ(kept.str().find(token), std::string::npos);
    }

    TokenBook again;
    ASSERT_TRUE(again.Open(state.path.string(), &reason)) << reason;
    ASSERT_TRUE(again.Find(token, &found));
    EXPECT_EQ(found.id, made.id);
    EXPECT_EQ(found.origin, page);
    // A token with one extra character must not match.
    EXPECT_FALSE(again.Find(token + "0", &found));
    bool recorded = false;
    EXPECT_TRUE(again.Revoke(made.id, &recorded));
    EXPECT_TRUE(recorded);
    // A fresh book shows the revocation was written to disk.
    TokenBook third;
    ASSERT_TRUE(third.Open(state.path.string(), &reason));
    EXPECT_FALSE(third.Find(token, &found));
}

// Six digits are guessed in a million tries: five wrong ones void them all.
TEST(TokenBook, WrongCodesVoidThePendingOnes)
{
    StateFolder state;
    std::string reason, token;
    Credential made;
    TokenBook book;
    ASSERT_TRUE(book.Open(state.path.string(), &reason));
    std::string code = book.NewCode(true);
    // Picks a code guaranteed to differ from the real one.
    std::string wrong = code == "000000" ? "000001" : "000000";
    for (int i = 0; i < TokenBook::kWrongCodes; ++i)
        EXPECT_EQ(book.Pair(wrong, "https://a.example", &token, &made), TokenBook::Paired::kBadCode);
    // After kWrongCodes misses even the right code is refused; a newly issued code still pairs.
    EXPECT_EQ(book.Pair(code, "https://a.example", &token, &made), TokenBook::Paired::kTooManyTries);
    code = book.NewCode(true);
    EXPECT_EQ(book.Pair(code, "https://a.example", &token, &made), TokenBook::Paired::kDone);
    EXPECT_TRUE(made.admin);
}
