#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "brennickd/ops/log.h"
#include "support/scratch.h"

#ifndef _WIN32
// A log that grows past its bound starts anew, the last one kept beside it;
// never more than one old file.
TEST(Log, AFileGrownPastItsBoundIsKeptAsOneOldFile)
{
    const std::string path = (ScratchFolder("log") / "brennickd.log").string();
    int saved = ::dup(2), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    bool opened = LogToFile(path);
    const std::string text(200, 'x');
    for (unsigned long long n = 0; opened && n < 2 * kLogFileBytes / 200 + 100; ++n) LogLine(text);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    ASSERT_TRUE(opened);
    EXPECT_LE(std::filesystem::file_size(path), kLogFileBytes);
    EXPECT_GT(std::filesystem::file_size(path + ".1"), kLogFileBytes - 1024);
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}
#endif

#ifndef _WIN32
// systemd's journal takes a line marked <4> at warning priority; a shell or
// a log file would show the mark as text.
TEST(Log, AWarningIsMarkedForSystemdsJournalOnly)
{
    const char* before = std::getenv("JOURNAL_STREAM");
    const std::string saved = before != nullptr ? before : "";
    ::testing::internal::CaptureStderr();
    ::unsetenv("JOURNAL_STREAM");
    LogWarning("unknown K1");
    ::setenv("JOURNAL_STREAM", "8:1234", 1);
    LogWarning("unknown K2");
    LogLine("started");
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (before != nullptr)
        ::setenv("JOURNAL_STREAM", saved.c_str(), 1);
    else
        ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(said.rfind(" brennickd: unknown K1\n"), said.find('\n') - 22);
    EXPECT_EQ(said.find("<4>"), said.find('\n') + 1);
    EXPECT_NE(said.find(" brennickd: unknown K2\n"), std::string::npos);
    EXPECT_EQ(said.find("<4>", said.find("unknown K2")), std::string::npos);
}
#endif
