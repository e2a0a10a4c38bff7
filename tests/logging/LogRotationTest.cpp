#include "logging/LogRotation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "support/TempDir.h"

namespace nimbrel::logging {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::ReadWholeFile;
using nimbrel::testing::TempDir;
using nimbrel::testing::WriteWholeFile;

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
        WriteWholeFile(path, "x\n");
        EXPECT_EQ(IsRotatedLogFile(path, c.stem), c.rotated);
    }

    const std::string rotatedName = "other.2024-05-01 13-45-07-042.log";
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
            fs::last_write_time(path, now - std::chrono::minutes(60 - i));
        }
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Rotated by the test itself, not made up beforehand.
    bool IsNewRotatedFile(const std::string& name, const std::string& stem) const {
        return IsRotatedLogFile(dir.Join(name), stem) && name.find(".2020-") == std::string::npos;
    }

    TempDir dir;
    std::string logPath = dir.Join("nBInSessionHelper.log");
};

TEST_F(RotateLogFileTest, MovesTheFileAsideAndStartsAnEmptyOne) {
    WriteWholeFile(logPath, "full content\n");
    RotateLogFile(logPath, 4);

    EXPECT_EQ(ReadWholeFile(logPath), "");
    const std::set<std::string> names = Names();
    ASSERT_EQ(names.size(), 2u);
    const std::string rotated = *std::find_if(names.begin(), names.end(), [](const std::string& n) {
        return n != "nBInSessionHelper.log";
    });
    EXPECT_TRUE(IsRotatedLogFile(dir.Join(rotated), "nBInSessionHelper")) << rotated;
    EXPECT_EQ(ReadWholeFile(dir.Join(rotated)), "full content\n");
}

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

TEST_F(RotateLogFileTest, RecreatesAMissingDirectoryAndFile) {
    const std::string nested = dir.Join("Logs/Nimbrel/nBInSessionHelper.log");
    RotateLogFile(nested, 4);
    EXPECT_TRUE(fs::is_regular_file(nested));
    EXPECT_EQ(fs::file_size(nested), 0u);
}

}  // namespace
}  // namespace nimbrel::logging
