// Brennick's journal as brennickd reads it: a run's end found in the file
// of the day it started (whatever the month, the year or a leap day), and
// the runs of a lane told apart by their result files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "brennickd/runner/journal_search.h"
#include "support/scratch.h"

namespace {

void Append(const std::filesystem::path& file, const std::string& line)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << line << "\n";
}

TEST(JournalReading, ARunsEndIsFoundInTheFileOfTheDayItStarted)
{
    const std::filesystem::path folder = ScratchFolder("journal-days");
    struct Day {
        const char* file;
        const char* started;
        const char* run;
    } days[] = {{"brennick-20260131.jsonl", "2026-01-31T23:59:58.000+01:00", "a000000000000001"},
                {"brennick-20260215.jsonl", "2026-02-15T10:00:00.000+01:00", "a000000000000002"},
                {"brennick-20240229.jsonl", "2024-02-29T08:00:00.000+01:00", "a000000000000003"},
                {"brennick-20251231.jsonl", "2025-12-31T12:00:00.000+01:00", "a000000000000004"}};
    for (const Day& d : days)
        Append(folder / d.file, std::string(R"({"event":"end","run":")") + d.run + R"(","outcome":"completed"})");
    for (const Day& d : days) {
        JournalProgress progress;
        nlohmann::json end = FindRunEnd(folder.string(), d.run, d.started, &progress);
        EXPECT_EQ(end.value("run", ""), d.run) << d.file;
    }
}

TEST(JournalReading, TheRunsOfALaneAreTheCallsOnItsResultFiles)
{
    const std::filesystem::path folder = ScratchFolder("journal-lanes");
    const std::string today = JournalTimeNow();
    const std::filesystem::path file = folder / ("brennick-" + today.substr(0, 4) + today.substr(5, 2) +
                                                 today.substr(8, 2) + ".jsonl");
    auto call = [&](const char* run, const char* outputEx, const char* args) {
        Append(file, std::string(R"({"event":"call","time":")") + today + R"(","run":")" + run + R"(","args":")" +
                         args + R"(","files":["/x/output.dat",")" + outputEx + R"(","/x/output_ex.txt"]})");
    };
    call("r1", "/x/output_ex.dat-7", "/o1 /a100 /quarnid7");
    call("r2", "/x/output_ex.dat-70", "/o1 /a100 /quarnid70");
    call("r3", "/x/output_ex.dat", "/o1 /a100");
    call("r4", "/x/output_ex.dat-7", "/o8 /quarnid7");
    call("r5", "/x/output_ex.dat-******", "/o1");
    Append(file, R"({"event":"end","run":"r1","result":{"RC":"00","RRN":"634709000001"}})");
    Append(file, R"({"event":"end","run":"r4","result":{"RC":"00","RRN":"634709000001"}})");

    LaneJournal seven = ReadLaneJournal(folder.string(), "7", today, "634709000001");
    std::string runs;
    for (const core::LaneRun& r : seven.runs) runs += r.run + (r.asksOnly ? "? " : " ");
    // Lane 70 and the default lane are others; a masked name may be any.
    EXPECT_EQ(runs, "r1 r4? r5 ");
    // The question that told the RRN again holds no payment's.
    ASSERT_EQ(seven.rrnHolders.size(), 1u);
    EXPECT_EQ(seven.rrnHolders[0].run, "r1");
    LaneJournal plain = ReadLaneJournal(folder.string(), "", today, "");
    runs.clear();
    for (const core::LaneRun& r : plain.runs) runs += r.run + " ";
    EXPECT_EQ(runs, "r3 r5 ");
}

}  // namespace
