// The terminal simulator through the real program: switches in, result
// files out, on either build.
#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "e2e/e2e_fixture.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Fixture that runs the real program against the simulator library. Each test gets its own state
// folder, a fixed clock and no injected fault or delay, so journals and reference numbers start
// fresh every time.
class Simulator : public EndToEnd {
protected:
    // Folder for the simulator's journals and lock. Tests read and plant files in it directly.
    fs::path state;

    void SetUp() override
    {
        EndToEnd::SetUp();
        state = base / "state";
        fs::create_directories(state);
        // The stored value ends with an explicit NUL character after the library path.
        SetSetting("LocationPath", SimulatorLibrary() + '\0');
        // The state folder and the clock are pinned through the environment. With PAYSIM_NOW
        // fixed, the test below can predict the date, time and RRN prefix.
        SetEnv("PAYSIM_STATE_DIR", state.string());
        SetEnv("PAYSIM_NOW", "2026-12-08T14:30:05");
        // Both variables are cleared here because the environment outlives a test; a fault or
        // delay left set by an earlier test would otherwise reach this one.
        UnsetEnv("PAYSIM_FAULT");
        UnsetEnv("PAYSIM_DELAY_MS");
    }

    static std::string SimulatorLibrary()
    {
        return ProgramDirectory() + (kWindows ? "\\paysim.dll" : "/libpaysim.so");
    }

    // output_ex.dat of one run as a map of keys to values.
    std::map<std::string, std::string> Pay(const std::string& switches)
    {
        // Every call also checks for a zero exit code and no message boxes, so a test that only
        // reads one field still fails on a crashed or interactive run.
        RunResult r = Run(switches);
        EXPECT_EQ(r.exitCode, 0u) << switches;
        EXPECT_TRUE(r.boxes.empty()) << switches;
        std::map<std::string, std::string> values;
        std::string text = Read(exchange / "output_ex.dat");
        // The file is split on CRLF and each line is cut at its first '='. A value may itself
        // contain '='. Lines without '=' are skipped, and a repeated key keeps its last value. For
        // example, "RC=00\r\nPAN=4=1" gives RC "00" and PAN "4=1". The last segment is parsed even
        // when it has no trailing CRLF.
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find("\r\n", start);
            std::string line = text.substr(start, end == std::string::npos ? end : end - start);
            std::size_t eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
            if (end == std::string::npos) break;
            start = end + 2;
        }
        return values;
    }

    // Returns the rest of a line of the form "name =value" from the text dump. It returns "?" when
    // there is no such line. A name on the very first line is never found, because the search
    // needs a leading newline.
    std::string DumpLine(const std::string& name)
    {
        std::string dump = Read(exchange / "output_ex.txt");
        std::size_t at = dump.find("\n" + name + " =");
        if (at == std::string::npos) return "?";
        // The offset skips the newline, the name, the space and the '='. For "date" it is 4 + 3 =
        // 7 past the newline, landing on the first value character. If no newline follows, the
        // substring runs to the end of the dump.
        at += name.size() + 3;
        return dump.substr(at, dump.find('\n', at) - at);
    }
};

}  // namespace

TEST_F(Simulator, PurchaseIsApprovedWithMaskedCardAndTerminalFields)
{
    auto v = Pay("/o1 /a221 /c643 /tM4111111111111111=3012?");
    EXPECT_EQ(v["RC"], "00");
    EXPECT_EQ(v["TEXT_MSG"], "APPROVED");
    EXPECT_EQ(v["PAN"], "411111******1111");
    EXPECT_EQ(v["CARD_TYPE"], "VISA");
    EXPECT_EQ(v["APP_LABLE"], "VISA CREDIT");
    EXPECT_EQ(v["TID"], "PSIM0001");
    EXPECT_EQ(v["AMOUNT"], "221");
    EXPECT_EQ(v["AUTH_CODE"].size(), 6u);
    // The prefix follows from the PAYSIM_NOW set in SetUp. 8 December 2026 is day 334 + 8 = 342.
    EXPECT_EQ(v["RRN"].substr(0, 6), "634214");   // year 6, day 342, hour 14
    EXPECT_EQ(v["RRN"].size(), 12u);
    EXPECT_EQ(DumpLine("date"), "261208");
    EXPECT_EQ(DumpLine("time"), "143005");
    EXPECT_EQ(DumpLine("AID"), "A0000000031010");
    EXPECT_EQ(DumpLine("system_res"), "0");
    // The slip's lines run on in the dump up to the next field's line.
    EXPECT_NE(Read(exchange / "output_ex.txt")
                  .find("\ndata_to_print =** SIMULATOR **\nSALE 2.21 643\n*1111 00 APPROVED\nhome_operator =\n"),
              std::string::npos);
}

TEST_F(Simulator, CardFormsAndBrands)
{
    // The card brand is read from the number itself in each of the track forms used here:
    // ';'-prefixed, 'D' and 'M'.
    EXPECT_EQ(Pay("/o1 /a5 /t;2200000000000004=30122011?")["CARD_TYPE"], "MIR");
    EXPECT_EQ(Pay("/o1 /a5 /tD5555555555554444")["PAN"], "555555******4444");
    EXPECT_EQ(Pay("/o1 /a5 /tD5555555555554444")["CARD_TYPE"], "MASTERCARD");
    EXPECT_EQ(Pay("/o1 /a5 /tM4111111111111112=3012?")["RC"], "14");   // fails the check digit
}

TEST_F(Simulator, DeclineTriggers)
{
    // The amount itself triggers a decline: 10051 and 10005 give RC 51 and 05, while the
    // neighbouring 10000 is still approved. A declined answer carries no AUTH_CODE.
    auto v = Pay("/o1 /a10051 /c643");
    EXPECT_EQ(v["RC"], "51");
    EXPECT_EQ(v["TEXT_MSG"], "INSUFFICIENT FUNDS");
    EXPECT_EQ(v.count("AUTH_CODE"), 0u);
    EXPECT_EQ(DumpLine("system_res"), "51");
    EXPECT_EQ(Pay("/o1 /a10005")["RC"], "05");
    EXPECT_EQ(Pay("/o1 /a10000")["RC"], "00");

    v = Pay("/o1 /a221 /tM4111111111111111=2611?");   // expired November 2026
    EXPECT_EQ(v["RC"], "54");
    EXPECT_EQ(v["TEXT_MSG"], "EXPIRED CARD");
    // With the clock in December 2026, an expiry of 2612 is still valid, so a card is accepted
    // through its expiry month.
    EXPECT_EQ(Pay("/o1 /a221 /tM4111111111111111=2612?")["RC"], "00");
    EXPECT_EQ(Pay("/o1 /c643")["RC"], "13");   // no amount
}

TEST_F(Simulator, RefundCancelAndEndOfDayKeepTheJournal)
{
    // The first sale is partly refunded. The second sale is cancelled and is later excluded from
    // the day's sales count.
    std::string first = Pay("/o1 /a1000")["RRN"];
    std::string second = Pay("/o1 /a250")["RRN"];
    EXPECT_NE(first, second);
    EXPECT_EQ(Pay("/o2 /a300 /r" + first)["RC"], "00");
    // 3000 is refused because it exceeds the 1000 purchase.
    EXPECT_EQ(Pay("/o2 /a3000 /r" + first)["RC"], "13");   // more than the purchase

    auto cancel = Pay("/o3 /r" + second);
    EXPECT_EQ(cancel["RC"], "00");
    // A cancel with no /a switch answers with the amount of the sale it cancels.
    EXPECT_EQ(cancel["AMOUNT"], "250");
    EXPECT_EQ(Pay("/o3 /r" + second)["RC"], "12");         // already cancelled
    EXPECT_EQ(Pay("/o3 /r999999999999")["RC"], "25");      // not in the journal

    auto eod = Pay("/o7");
    EXPECT_EQ(eod["RC"], "00");
    // Only the first sale counts, because the second was cancelled. The refund and the void are
    // totalled separately.
    EXPECT_EQ(DumpLine("data_to_print"), "SALES 1/1000 REFUNDS 1/300 VOIDS 1");
    // A second end of day finds nothing left, so the journal was emptied by the first one.
    Pay("/o7");
    EXPECT_EQ(DumpLine("data_to_print"), "SALES 0/0 REFUNDS 0/0 VOIDS 0");
    EXPECT_EQ(Pay("/o3 /r" + first)["RC"], "25");          // the day is closed
}

TEST_F(Simulator, GetAdminAndUnknownOperations)
{
    // The first call fills output.dat. Its leading "00\r\n" line is the result code of the /gs
    // run.
    Pay("/gs");
    EXPECT_EQ(Read(exchange / "output.dat").substr(0, 4), "00\r\n");
    EXPECT_EQ(Pay("/gs")["TEXT_MSG"], "SERIAL PS0000000001");
    EXPECT_EQ(Pay("/o99")["TEXT_MSG"], "ADMIN MENU CLOSED");
    auto v = Pay("/o42 /a100");
    EXPECT_EQ(v["RC"], "40");
    EXPECT_EQ(v["TEXT_MSG"], "FUNCTION NOT SUPPORTED");
}

TEST_F(Simulator, InstancesKeepSeparateJournals)
{
    // The sale is made under instance id 2, so it lands in its own state file and not in the
    // default one.
    std::string rrn = Pay("/o1 /a700 /quarnid2")["RRN"];
    fs::rename(exchange / "output_ex.dat-2", exchange / "output_ex.dat");
    EXPECT_EQ(Pay("/o3 /r" + rrn)["RC"], "25");
    EXPECT_TRUE(fs::exists(state / "paysim-2.state"));
    EXPECT_TRUE(fs::exists(state / "paysim-default.state"));
    // An id beyond plain letters and digits keeps a plain state file name.
    Pay("/o1 /a5 /quarnid..x");
    EXPECT_TRUE(fs::exists(state / "paysim-__x.state"));
}

TEST_F(Simulator, ReferenceNumbersNeverRepeatAcrossRunsAndDamagedState)
{
    std::set<std::string> rrns, codes;
    for (int i = 0; i < 4; ++i) {
        auto v = Pay("/o1 /a100");
        rrns.insert(v["RRN"]);
        codes.insert(v["AUTH_CODE"]);
    }
    // The default state is overwritten with a header, an unreadable sequence and non-text bytes.
    // The next run must still approve, and must not hand out an RRN or auth code already used by
    // the four runs before it.
    Write(state / "paysim-default.state", std::string("PAYSIM-STATE 1\nsequence x\n\x01\xff"));
    auto v = Pay("/o1 /a100");
    EXPECT_EQ(v["RC"], "00");
    rrns.insert(v["RRN"]);
    codes.insert(v["AUTH_CODE"]);
    EXPECT_EQ(rrns.size(), 5u);
    EXPECT_EQ(codes.size(), 5u);
    // The rewritten state starts with the "PAYSIM-STATE 3" header line, whatever the damaged file
    // held.
    EXPECT_EQ(Read(state / "paysim-default.state").substr(0, 15), "PAYSIM-STATE 3\n");
}

TEST_F(Simulator, SlowTerminalIsWaitedFor)
{
    // The simulator waits 700 ms before answering. The elapsed time proves the program waited
    // rather than giving up.
    SetEnv("PAYSIM_DELAY_MS", "700");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Pay("/o1 /a100")["RC"], "00");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    UnsetEnv("PAYSIM_DELAY_MS");
}

TEST_F(Simulator, FaultOnRequestLeavesSwitchValuesInTheFiles)
{
    // Each fault happens before any answer. The program exits with code 4 and shows no message
    // box. output_ex.dat then holds only what came from the switches: the amount and an empty
    // ENC_DATA, with no trailing CRLF.
    for (const char* how : {"crash", "raise", "exception"}) {
        SetEnv("PAYSIM_FAULT", how);
        RunResult r = Run("/o1 /a221 /c643");
        EXPECT_EQ(r.exitCode, 4u) << how;
        EXPECT_TRUE(r.boxes.empty()) << how;
        EXPECT_EQ(Read(exchange / "output_ex.dat"), "AMOUNT=221\r\nENC_DATA=") << how;
    }
    UnsetEnv("PAYSIM_FAULT");
}

TEST_F(Simulator, FaultAfterTheApprovalLeavesTheApprovalInTheFiles)
{
    // The register's worst case: approved, money moved, then the library died.
    for (const char* how : {"crash-after", "raise-after", "exception-after", "abort-after"}) {
        SetEnv("PAYSIM_FAULT", how);
        RunResult r = Run("/o1 /a221 /c643");
        EXPECT_EQ(r.exitCode, 4u) << how;
        std::string dat = Read(exchange / "output_ex.dat");
        // rfind with position 0 checks that the file starts with the approval, whatever follows
        // it.
        EXPECT_EQ(dat.rfind("RC=00\r\n", 0), 0u) << how << dat;
        EXPECT_NE(dat.find("AUTH_CODE="), std::string::npos) << how;
    }
    UnsetEnv("PAYSIM_FAULT");
}

TEST_F(Simulator, MalformedFixedClockAnswersSystemMalfunction)
{
    // A space in place of the 'T' makes the clock unreadable. The run answers 96 and gives no RRN.
    SetEnv("PAYSIM_NOW", "2026-12-08 14:30:05");
    auto v = Pay("/o1 /a221");
    EXPECT_EQ(v["RC"], "96");
    EXPECT_EQ(v["TEXT_MSG"], "SYSTEM MALFUNCTION");
    EXPECT_EQ(v.count("RRN"), 0u);
}

TEST_F(Simulator, LockThatCannotBeHadAnswersSystemMalfunctionAndKeepsTheState)
{
    // Unlocked, parallel runs would lose each other's operations.
    fs::create_directories(state / "paysim.lock");
    auto v = Pay("/o1 /a221");
    EXPECT_EQ(v["RC"], "96");
    EXPECT_FALSE(fs::exists(state / "paysim-default.state"));
#ifndef _WIN32
    // A FIFO there, whose open would wait for a writer: the same.
    fs::remove(state / "paysim.lock");
    // This fails the test outright if the FIFO cannot be made, since the check after it would
    // prove nothing.
    ASSERT_EQ(::mkfifo((state / "paysim.lock").c_str(), 0600), 0);
    EXPECT_EQ(Pay("/o1 /a221")["RC"], "96");
    EXPECT_FALSE(fs::exists(state / "paysim-default.state"));
#endif
}

#ifndef _WIN32
// A state folder that others may write is not the user's: refused before
// anything is read from it. In a folder of its own, a link planted where the
// state is written is replaced, never written through.
TEST_F(Simulator, ForeignStateFolderIsRefusedAndNoPlantedLinkIsFollowed)
{
    // The folder is made writable by everyone for one run only. Owner-only permissions are
    // restored before any check, so the later steps run in an acceptable folder.
    fs::permissions(state, fs::perms::all);
    RunResult r = Run("/o1 /a221");
    fs::permissions(state, fs::perms::owner_all);
    EXPECT_NE(Read(exchange / "output_ex.dat").find("RC=96"), std::string::npos);
    EXPECT_NE(r.otherDiagnostics.find("paysim: the state folder " + state.string() + " is refused: others may write"),
              std::string::npos)
        << r.otherDiagnostics;
    Write(base / "victim", "kept");
    // Links are planted at the temporary name next to the state and at the counter name. The
    // approval must replace them, and the victim file must keep "kept".
    fs::create_symlink(base / "victim", state / "paysim-default.state.new");
    fs::create_symlink(base / "victim", state / "paysim-counter");
    EXPECT_EQ(Pay("/o1 /a221")["RC"], "00");
    EXPECT_EQ(Read(base / "victim"), "kept");
    // A link in place of the state itself is not read: the sale it names
    // was never made here.
    Write(base / "planted", "PAYSIM-STATE 3\nsequence 5\n634200000001 1 500 643 123456 0 0 -\n");
    fs::remove(state / "paysim-default.state");
    fs::create_symlink(base / "planted", state / "paysim-default.state");
    EXPECT_EQ(Pay("/o2 /a100 /r634200000001")["RC"], "25");
    // A folder of another user (but root) is not this user's to keep a state in.
    if (::geteuid() == 0) {
        fs::remove(state / "paysim-default.state");
        ASSERT_EQ(::chown(state.c_str(), 48216, 48216), 0);
        RunResult other = Run("/o1 /a221");
        ASSERT_EQ(::chown(state.c_str(), 0, 0), 0);
        EXPECT_NE(other.otherDiagnostics.find("is refused: it belongs to another user"), std::string::npos)
            << other.otherDiagnostics;
    }
}

TEST_F(Simulator, DefaultStateIsTheUsersOwn)
{
    UnsetEnv("PAYSIM_STATE_DIR");
    // With XDG_STATE_HOME empty, the state goes under HOME/.local/state/paysim. That folder must
    // be created with owner-only permissions.
    SetTestEnv("XDG_STATE_HOME", "");
    SetTestEnv("HOME", base.string());
    EXPECT_EQ(Pay("/o1 /a221")["RC"], "00");
    fs::path folder = base / ".local" / "state" / "paysim";
    EXPECT_TRUE(fs::exists(folder / "paysim-default.state"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}
#endif

TEST_F(Simulator, RefundsNeverExceedThePurchaseAndBlockItsCancel)
{
    // Refund limits traced: 300 is accepted; a second 300 would make 600 > 500; 200 brings the
    // total to exactly 500; then even 1 is refused.
    std::string purchase = Pay("/o1 /a500")["RRN"];
    EXPECT_EQ(Pay("/o2 /a300 /r" + purchase)["RC"], "00");
    EXPECT_EQ(Pay("/o2 /a300 /r" + purchase)["RC"], "13");   // 600 > 500
    std::string second = Pay("/o2 /a200 /r" + purchase)["RRN"];
    EXPECT_EQ(Pay("/o2 /a1 /r" + purchase)["RC"], "13");     // fully refunded
    // A purchase with refunds against it cannot be cancelled; it answers 12.
    auto whole = Pay("/o3 /r" + purchase);
    EXPECT_EQ(whole["RC"], "12");
    EXPECT_EQ(whole["TEXT_MSG"], "INVALID TRANSACTION");
    EXPECT_EQ(Pay("/o3 /r" + second)["RC"], "00");           // gives 200 back
    // Cancelling the 200 refund leaves 300 refunded, so 150 fits: 300 + 150 = 450 ≤ 500.
    EXPECT_EQ(Pay("/o2 /a150 /r" + purchase)["RC"], "00");
    EXPECT_EQ(Pay("/o7")["RC"], "00");
    // The cancelled 200 refund is not counted. Only 300 and 150 remain, making 2/450.
    EXPECT_EQ(DumpLine("data_to_print"), "SALES 1/500 REFUNDS 2/450 VOIDS 1");

    std::string cancelled = Pay("/o1 /a400")["RRN"];
    EXPECT_EQ(Pay("/o3 /r" + cancelled)["RC"], "00");
    // The cancelled purchase has nothing left to refund, so it answers 25.
    EXPECT_EQ(Pay("/o2 /a100 /r" + cancelled)["RC"], "25");   // nothing left to refund
}

TEST_F(Simulator, LastOperationIsToldAgainWithoutChangingTheState)
{
    // Before any operation, /o8 answers 25.
    EXPECT_EQ(Pay("/o8")["RC"], "25");   // none yet
    auto sale = Pay("/o1 /a221 /bINV-7");
    Pay("/o1 /a10051 /bINV-8");           // declined: it is the last one now
    // The state is captured byte for byte to show that repeating the last operation writes
    // nothing.
    std::string before = Read(state / "paysim-default.state");
    auto last = Pay("/o8");
    EXPECT_EQ(last["RC"], "51");
    EXPECT_EQ(last["TRACE_ID"], "INV-8");
    EXPECT_EQ(Read(state / "paysim-default.state"), before);
    Pay("/o3 /bINV-9 /r" + sale["RRN"]);
    Pay("/o7");                           // end of day keeps it
    // After the cancel and the end of day, the last operation is the cancel. It carries the sale's
    // amount and auth code, and the cancel's own trace id.
    last = Pay("/o8");
    EXPECT_EQ(last["RC"], "00");
    EXPECT_EQ(last["AMOUNT"], "221");
    EXPECT_EQ(last["AUTH_CODE"], sale["AUTH_CODE"]);
    EXPECT_EQ(last["TRACE_ID"], "INV-9");
    EXPECT_EQ(DumpLine("payment_data"), "CANCEL");
    EXPECT_NE(Read(exchange / "output_ex.txt").find("data_to_print =** SIMULATOR **\nCANCEL"), std::string::npos);
}

TEST_F(Simulator, ParallelRunsLoseNothingAndNeverShareANumber)
{
    // Each state file line after the counter is one journal entry:
    // "rrn operation amount currency authcode ...".
    auto entries = [this] {
        std::vector<std::pair<std::string, std::string>> all;
        for (const auto& e : fs::directory_iterator(state)) {
            if (e.path().extension() != ".state") continue;
            std::istringstream in(Read(e.path()));
            std::string line, rrn, op, amount, currency, auth;
            std::getline(in, line);
            std::getline(in, line);
            while (std::getline(in, line)) {
                if (line.rfind("last ", 0) == 0) continue;   // the last operation, told again
                std::istringstream entry(line);
                if (entry >> rrn >> op >> amount >> currency >> auth) all.emplace_back(rrn, auth);
            }
        }
        return all;
    };
    // On one lane the runs that find it busy end before the call.
    const int runs = kWindows ? 20 : 300;
    std::vector<std::string> texts(runs, "/o1 /a100");
    int completed = 0;
    for (unsigned long code : RunProgramsAtOnce(texts, work.string())) {
        // Code 2 is the only failure allowed. Only runs that exited with 0 are expected in the
        // journals.
        EXPECT_TRUE(code == 0 || code == 2) << code;
        completed += code == 0;
    }
    // The exchange folder is recreated so the second batch starts without the first batch's result
    // files.
    fs::remove_all(exchange);
    fs::create_directories(exchange);
    // New instance ids all at once: each state file is new.
    std::vector<std::string> ids;
    for (int i = 0; i < runs / 5; ++i) ids.push_back("/o1 /a100 /quarnid" + std::to_string(i));
    // Runs with new ids never compete for a journal, so every one of them must succeed.
    for (unsigned long code : RunProgramsAtOnce(ids, work.string())) EXPECT_EQ(code, 0u);

    std::set<std::string> rrns, codes;
    auto all = entries();
    for (const auto& [rrn, auth] : all) {
        rrns.insert(rrn);
        codes.insert(auth);
    }
    // Every completed run left exactly one entry, so no concurrent write was lost. The two checks
    // after this one show that no RRN or auth code was shared.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(completed + runs / 5));
    EXPECT_EQ(rrns.size(), all.size());
    EXPECT_EQ(codes.size(), all.size());
}
