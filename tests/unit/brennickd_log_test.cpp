#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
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
    // Every line kept the file within its bound, the old one too.
    EXPECT_LE(std::filesystem::file_size(path + ".1"), kLogFileBytes);
    EXPECT_GT(std::filesystem::file_size(path + ".1"), kLogFileBytes - 1024);
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
}

// A log near its bound before the start is counted as it is: the bound
// holds across restarts.
TEST(Log, AFileNearItsBoundBeforeTheStartRotatesSoon)
{
    const std::filesystem::path folder = ScratchFolder("log-near-bound");
    const std::string path = (folder / "brennickd.log").string();
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(kLogFileBytes - 100, 'o');
    }
    int saved = ::dup(2), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const bool opened = LogToFile(path);
    for (int n = 0; opened && n < 3; ++n) LogLine(std::string(200, 'x'));
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::filesystem::file_size(path + ".1"), kLogFileBytes - 100);
    EXPECT_LT(std::filesystem::file_size(path), 1024u);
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

#ifndef _WIN32
// Where the log's folder has no inode left for the new file, the lines go
// on into the old one, none lost; once there is room, it rotates.
TEST(Log, ARotationWithoutRoomGoesOnInTheOldFileUntilThereIsRoom)
{
    const std::filesystem::path folder = ScratchFolder("log-without-inodes");
    if (::mount("brennick-test", folder.c_str(), "tmpfs", 0, "nr_inodes=16,size=64m,mode=0700") != 0)
        GTEST_SKIP() << "a file system of few inodes needs a tmpfs mount, refused here: " << std::strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder.string()};
    const std::string path = (folder / "brennickd.log").string();
    int saved = ::dup(2), null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    const bool opened = LogToFile(path);
    std::vector<std::string> fillers;
    for (int i = 0; opened; ++i) {
        const std::string filler = (folder / ("filler-" + std::to_string(i))).string();
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) break;
        ::close(fd);
        fillers.push_back(filler);
    }
    const unsigned long long lost = LogLinesLost();
    const std::string text(200, 'x');
    for (unsigned long long n = 0; opened && n < kLogFileBytes / 200 + 1000; ++n) LogLine(text);
    const bool grewOn = std::filesystem::file_size(path) > kLogFileBytes + 150000;
    const bool rotatedWithoutRoom = std::filesystem::exists(path + ".1");
    if (!fillers.empty()) ::unlink(fillers.back().c_str());
    for (int n = 0; opened && n < 1000; ++n) LogLine(text);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
    ASSERT_TRUE(opened);
    ASSERT_FALSE(fillers.empty());
    EXPECT_TRUE(grewOn);
    EXPECT_FALSE(rotatedWithoutRoom);
    EXPECT_EQ(LogLinesLost(), lost);
    EXPECT_TRUE(std::filesystem::exists(path + ".1"));
    EXPECT_LT(std::filesystem::file_size(path), kLogFileBytes);
}
#endif
