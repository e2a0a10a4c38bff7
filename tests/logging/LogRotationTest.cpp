/*
 * Tests log rotation: stamping a rotated name with local time, recognising the rotated files of
 * one log, moving a full log aside, and pruning the oldest copies. It also covers the lock that
 * stops two rotations from running at once, and the text written when a full file could not be
 * moved aside. Most tests run in a fresh TempDir through the RotateLogFileTest fixture, whose
 * helpers plant old rotated files with chosen times and list the directory afterwards.
 * RotateLogFile rotates without condition and keeps the given number of rotated files.
 * RotateFullLogFile also takes a maximum size and reports whether it rotated, found no need, or
 * found the lock busy.
 */
#include "logging/LogRotation.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

#include "logging/LogRotationLock.h"
#include "support/TempDir.h"

namespace nimbrel::logging {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::ReadWholeFile;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;

// Gives the same local time as the line timestamp, with dashes in place of the colons and the dot
// so that the stamp fits in a file name. Milliseconds are cut off, not rounded.
TEST(RotationStampTest, LocalTimeWithMillisecondsUsableInAFileName) {
    struct Case {
        std::int64_t time;
        const char* expected;
    };
    const Case cases[] = {
        {1714563907042815, "2024-05-01 13-45-07-042"},  // summer time, UTC+2
        {1705302309999999, "2024-01-15 08-05-09-999"},  // winter time, cut off
        {1735685999000000, "2024-12-31 23-59-59-000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(RotationStamp(c.time), c.expected);
    }
}

// A rotated name is the stem, a dot, a stamp of exactly this shape with three-digit milliseconds,
// and then .log. The match ignores case and needs a regular file. A longer stem that only starts
// with the given one does not match, and neither does a .gz or any other ending.
TEST(IsRotatedLogFileTest, MatchesOnlyRegularFilesWithTheRotatedNameOfThisLog) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* stem;
        bool rotated;
    };
    const Case cases[] = {
        {"nBInSessionHelper.2024-05-01 13-45-07-042.log", "nBInSessionHelper", true},
        {"NBINSESSIONHELPER.2024-05-01 13-45-07-042.LOG", "nBInSessionHelper", true},
        {"nBInSessionHelper.2024-05-01 13-45-07-042.log.gz", "nBInSessionHelper", false},
        {"nBInSessionHelper.log", "nBInSessionHelper", false},
        {"nBInSessionHelper.2024-05-01 13-45-07-42.log", "nBInSessionHelper", false},
        {"nBInSessionHelper.2024-05-01 13-45-07-042.txt", "nBInSessionHelper", false},
        {"nBInSessionHelperConfiguration.2024-05-01 13-45-07-042.log", "nBInSessionHelper", false},
        {"nBInSessionHelperConfiguration.2024-05-01 13-45-07-042.log",
         "nBInSessionHelperConfiguration", true},
        {"nBInSessionHelper.2024-05-01 13-45-07-042.log", "nBInSessionHelperConfiguration", false},
        // The stem is taken literally, not as a pattern.
        {"aXb.2024-05-01 13-45-07-042.log", "a.b", false},
        {"a.b.2024-05-01 13-45-07-042.log", "a.b", true},
        {"app(1).2024-05-01 13-45-07-042.log", "app(1)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.stem);
        const std::string path = dir.Join(c.name);
        // Each case creates its file, so the name alone decides the result.
        WriteWholeFile(path, "x\n");
        EXPECT_EQ(IsRotatedLogFile(path, c.stem), c.rotated);
    }

    const std::string rotatedName = "other.2024-05-01 13-45-07-042.log";
    // The name alone is not enough: both a missing entry and a directory under that name fail the
    // check.
    EXPECT_FALSE(IsRotatedLogFile(dir.Join(rotatedName), "other")) << "missing entry";
    fs::create_directory(dir.Join(rotatedName));
    EXPECT_FALSE(IsRotatedLogFile(dir.Join(rotatedName), "other")) << "directory";
}

class RotateLogFileTest : public ::testing::Test {
  protected:
    // Rotated files of earlier days, the oldest first, each a minute older than the next.
    void AddOldRotatedFiles(const std::string& stem, int count) {
        const auto now = fs::file_time_type::clock::now();
        for (int i = 0; i < count; ++i) {
            const std::string path =
                dir.Join(stem + ".2020-01-0" + std::to_string(i + 1) + " 00-00-00-000.log");
            WriteWholeFile(path, "old\n");
            // File i gets a time 60 minus i minutes ago, so each later day has a later time. The
            // day is a single digit, so a count above 9 would give names that are not rotated
            // names.
            fs::last_write_time(path, now - std::chrono::minutes(60 - i));
        }
    }

    // Lists every entry in the directory by file name, directories included, sorted by the set.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Rotated by the test itself, not made up beforehand.
    bool IsNewRotatedFile(const std::string& name, const std::string& stem) const {
        // All planted files carry a .2020- stamp, so excluding that text leaves only the files the
        // rotation made.
        return IsRotatedLogFile(dir.Join(name), stem) && name.find(".2020-") == std::string::npos;
    }

    TempDir dir;
    // Built from dir, so it must stay declared after dir: members are initialised in declaration
    // order.
    std::string logPath = dir.Join("nBInSessionHelper.log");
};

TEST_F(RotateLogFileTest, MovesTheFileAsideAndStartsAnEmptyOne) {
    WriteWholeFile(logPath, "full content\n");
    RotateLogFile(logPath, 4);

    // Afterwards the log path holds an empty file, and exactly one other entry exists, which holds
    // the moved content under a rotated name.
    EXPECT_EQ(ReadWholeFile(logPath), "");
    const std::set<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    const std::string rotated = *std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n != "nBInSessionHelper.log";
    });
    EXPECT_TRUE(IsRotatedLogFile(dir.Join(rotated), "nBInSessionHelper")) << rotated;
    EXPECT_EQ(ReadWholeFile(dir.Join(rotated)), "full content\n");
}

// Pruning counts only regular files that match this log's rotated name. The configuration log's
// copies, a directory and a .gz file named like this log's copies are all left in place.
TEST_F(RotateLogFileTest, KeepsTheNewestRotatedFilesOfThisLogOnly) {
    AddOldRotatedFiles("nBInSessionHelper", 4);
    AddOldRotatedFiles("nBInSessionHelperConfiguration", 5);
    fs::create_directory(dir.Join("nBInSessionHelper.2019-01-01 00-00-00-000.log"));
    WriteWholeFile(dir.Join("nBInSessionHelper.2019-01-01 00-00-00-000.log.gz"), "kept");
    WriteWholeFile(logPath, "full\n");

    // The fifth rotated file is the first one too many: the oldest goes.
    RotateLogFile(logPath, 4);
    std::set<std::string> names = Names();
    EXPECT_EQ(names.count("nBInSessionHelper.2020-01-01 00-00-00-000.log"), 0u);
    for (const char* kept :
         {"nBInSessionHelper.2020-01-02 00-00-00-000.log",
          "nBInSessionHelper.2020-01-03 00-00-00-000.log",
          "nBInSessionHelper.2020-01-04 00-00-00-000.log",
          "nBInSessionHelperConfiguration.2020-01-01 00-00-00-000.log",
          "nBInSessionHelper.2019-01-01 00-00-00-000.log",
          "nBInSessionHelper.2019-01-01 00-00-00-000.log.gz", "nBInSessionHelper.log"}) {
        EXPECT_EQ(names.count(kept), 1u) << kept;
    }
    EXPECT_EQ(std::count_if(
                  names.begin(), names.end(),
                  [&](const std::string& n) { return IsNewRotatedFile(n, "nBInSessionHelper"); }),
              1);
    EXPECT_EQ(names.size(), 4u + 5u + 2u + 1u);  // 4 rotated, 5 configuration, 2 foreign, current
}

// Another process may still write into a file after it was moved aside, and files moved aside
// within one tick of the clock share their time: the names say which rotation came first.
TEST_F(RotateLogFileTest, ThePruningOrderIsTheOrderOfTheRotationsNotOfTheFilesTimes) {
    // The first-day file gets the newest time and the last-day file an old one. If pruning went by
    // file times, a different file would be removed instead of the first-day one.
    AddOldRotatedFiles("nBInSessionHelper", 4);
    const std::string oldest = dir.Join("nBInSessionHelper.2020-01-01 00-00-00-000.log");
    const std::string newest = dir.Join("nBInSessionHelper.2020-01-04 00-00-00-000.log");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(oldest, now);
    fs::last_write_time(newest, now - std::chrono::hours(2));
    fs::last_write_time(dir.Join("nBInSessionHelper.2020-01-03 00-00-00-000.log"),
                        now - std::chrono::hours(2));
    WriteWholeFile(logPath, "full\n");

    RotateLogFile(logPath, 4);
    const std::set<std::string> names = Names();
    EXPECT_EQ(names.count("nBInSessionHelper.2020-01-01 00-00-00-000.log"), 0u);
    for (const char* kept : {"nBInSessionHelper.2020-01-02 00-00-00-000.log",
                             "nBInSessionHelper.2020-01-03 00-00-00-000.log",
                             "nBInSessionHelper.2020-01-04 00-00-00-000.log"}) {
        EXPECT_EQ(names.count(kept), 1u) << kept;
    }
}

// Rotating a log that does not exist recreates its directories and leaves an empty file in its
// place.
TEST_F(RotateLogFileTest, RecreatesAMissingDirectoryAndFile) {
    const std::string nested = dir.Join("Logs/Nimbrel/nBInSessionHelper.log");
    RotateLogFile(nested, 4);
    EXPECT_TRUE(fs::is_regular_file(nested));
    EXPECT_EQ(fs::file_size(nested), 0u);
}

// The lock file sits beside the log, named after it with .lock added. After real rotations of both
// logs, neither lock file counts as a rotated file of either stem, so pruning can never remove a
// lock.
TEST_F(RotateLogFileTest, LockFileBesideTheLogIsNeitherARotatedFileNorPruned) {
    EXPECT_EQ(RotationLockPathFor(logPath), dir.Join("nBInSessionHelper.log.lock"));
    const std::string configurationLog = dir.Join("nBInSessionHelperConfiguration.log");
    AddOldRotatedFiles("nBInSessionHelper", 5);
    AddOldRotatedFiles("nBInSessionHelperConfiguration", 5);
    WriteWholeFile(logPath, "full\n");
    WriteWholeFile(configurationLog, "full\n");

    // A maximum of 1 makes the five-byte content count as full.
    EXPECT_EQ(RotateFullLogFile(logPath, 1, 4).outcome, RotationOutcome::Rotated);
    EXPECT_EQ(RotateFullLogFile(configurationLog, 1, 4).outcome, RotationOutcome::Rotated);
    for (const std::string& lock :
         {RotationLockPathFor(logPath), RotationLockPathFor(configurationLog)}) {
        SCOPED_TRACE(lock);
        EXPECT_TRUE(fs::is_regular_file(lock));
        for (const char* stem : {"nBInSessionHelper", "nBInSessionHelperConfiguration"}) {
            EXPECT_FALSE(IsRotatedLogFile(lock, stem)) << stem;
        }
    }
}

// Another process may have rotated the file between this one's look at its size and the lock.
TEST_F(RotateLogFileTest, FullFileIsRotatedOnlyIfStillLargerThanTheMaximumUnderTheLock) {
    struct Case {
        std::uint64_t maxFileSize;
        RotationOutcome expected;
    };
    const std::string content = "0123456789\n";
    // A file exactly at the maximum size is not full; one byte over the maximum is.
    for (const Case& c : {Case{content.size(), RotationOutcome::NotNeeded},
                          Case{content.size() - 1, RotationOutcome::Rotated}}) {
        SCOPED_TRACE(c.maxFileSize);
        // Rewritten in each case, so every case starts from the same content.
        WriteWholeFile(logPath, content);
        EXPECT_EQ(RotateFullLogFile(logPath, c.maxFileSize, 4).outcome, c.expected);
        const bool rotated = c.expected == RotationOutcome::Rotated;
        EXPECT_EQ(ReadWholeFile(logPath), rotated ? "" : content);
        const std::set<std::string> names = Names();
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](const std::string& n) {
                                    return IsNewRotatedFile(n, "nBInSessionHelper");
                                }),
                  rotated ? 1 : 0);
    }
}

// An exclusive flock on a separate open of the lock file conflicts with the rotation's own lock,
// as another process's lock would. The rotation gives up with Busy and leaves the file untouched,
// then succeeds once the lock is released.
TEST_F(RotateLogFileTest, FileIsLeftAloneWhileAnotherProcessHoldsTheLockTooLong) {
    WriteWholeFile(logPath, "full\n");
    // O_CREAT makes sure the lock file exists before the rotation first tries to lock it.
    const int held = ::open(RotationLockPathFor(logPath).c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);  // a lock of another open file, as another process has
    EXPECT_EQ(RotateFullLogFile(logPath, 1, 4).outcome, RotationOutcome::Busy);
    EXPECT_EQ(ReadWholeFile(logPath), "full\n");
    ::close(held);
    EXPECT_EQ(RotateFullLogFile(logPath, 1, 4).outcome, RotationOutcome::Rotated);
    EXPECT_EQ(ReadWholeFile(logPath), "");
}

// Two rotations within one millisecond would give the same name; the earlier rotated file stays.
TEST_F(RotateLogFileTest, RotatedFileOfTheSameNameIsNeverReplaced) {
    constexpr int kTaken = 300;  // the milliseconds from now on whose names are taken already
    // Counted in microseconds since the epoch, the unit RotationStamp takes, so each step of i
    // times 1000 moves one millisecond on.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::set<std::string> taken;
    for (int i = 0; i < kTaken; ++i) {
        const std::string name = "nBInSessionHelper." + RotationStamp(now + i * 1000) + ".log";
        WriteWholeFile(dir.Join(name), "earlier\n");
        taken.insert(name);
    }
    WriteWholeFile(logPath, "full\n");
    // A keep limit of 1000 stops pruning from removing any planted file, so the rotation has to
    // find a name that is not yet taken.
    EXPECT_EQ(RotateLogFile(logPath, 1000).outcome, RotationOutcome::Rotated);

    int fresh = 0;
    for (const std::string& name : Names()) {
        if (taken.count(name) != 0) {
            EXPECT_EQ(ReadWholeFile(dir.Join(name)), "earlier\n") << name;
        } else if (IsRotatedLogFile(dir.Join(name), "nBInSessionHelper")) {
            EXPECT_EQ(ReadWholeFile(dir.Join(name)), "full\n") << name;
            ++fresh;
        }
    }
    // Exactly one new rotated file holds the moved content, and every planted file still has its
    // own.
    EXPECT_EQ(fresh, 1);
}

// A rotated name too long for the file system: the file cannot be moved aside, so its lines are
// given up rather than the file grown for ever.
TEST_F(RotateLogFileTest, FileThatCannotBeMovedAsideIsDeleted) {
    // The 240-character stem plus the stamp pushes the rotated name past the file system's limit
    // on name length, while the log's own name still fits. Only the move fails.
    const std::string longLog = dir.Join(std::string(240, 'n') + ".log");
    WriteWholeFile(longLog, "full\n");
    const RotationResult result = RotateFullLogFile(longLog, 1, 4);
    EXPECT_EQ(result.outcome, RotationOutcome::Deleted);
    // The error from the failed move is kept in the result so that it can be reported.
    EXPECT_EQ(result.moveError, std::errc::filename_too_long);
    // The file is deleted rather than left to keep growing.
    EXPECT_FALSE(fs::exists(longLog));
}

// The text is empty unless lines were lost. It names each step tried, in order (move, delete,
// empty), together with the error of each failed step. Only Deleted and Emptied end with the lines
// being lost.
TEST(GivenUpLinesTextTest, SaysWhatBecameOfTheLinesOfAFileThatCouldNotBeMovedAside) {
    const std::error_code denied = std::make_error_code(std::errc::permission_denied);
    const std::error_code readOnly = std::make_error_code(std::errc::read_only_file_system);
    const std::string path = "/Users/jdoe/Library/Logs/Nimbrel/nBInSessionHelper.log";
    const std::string deniedText = denied.message() + " (13)";
    const std::string readOnlyText = readOnly.message() + " (30)";
    struct Case {
        RotationResult result;
        std::string expected;
    };
    // A RotationResult holds the outcome and then the errors of the move, the delete and the
    // emptying, in that order, as the Stuck case shows.
    const Case cases[] = {
        {{RotationOutcome::Rotated, {}, {}, {}}, ""},
        {{RotationOutcome::NotNeeded, {}, {}, {}}, ""},
        {{RotationOutcome::Busy, {}, {}, {}}, ""},
        {{RotationOutcome::Deleted, denied, {}, {}},
         "Could not move the full log file " + path + " aside (" + deniedText +
             "), so deleted it: its lines are lost"},
        {{RotationOutcome::Emptied, denied, denied, {}},
         "Could not move the full log file " + path + " aside (" + deniedText +
             ") nor delete it (" + deniedText + "), so emptied it: its lines are lost"},
        {{RotationOutcome::Stuck, denied, denied, readOnly},
         "Could not move the full log file " + path + " aside (" + deniedText + "), delete it (" +
             deniedText + ") nor empty it (" + readOnlyText + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result.outcome));
        EXPECT_EQ(GivenUpLinesText(path, c.result), c.expected);
    }
}

}  // namespace
}  // namespace nimbrel::logging
