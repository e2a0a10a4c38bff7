#include "logging/Logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "logging/LogLine.h"
#include "logging/LogRotation.h"
#include "port/Pthread.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace nimbrel::logging {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::LevelSourceMessage;
using nimbrel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::chrono::seconds kDeadline{10};

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Messages(const std::string& path) {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(path)) {
        messages.push_back(LevelSourceMessage(line));
    }
    return messages;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, ',');) {
        fields.push_back(field);
    }
    return fields;
}

// A Shutdown that hangs would stall the whole run; end the test process with a report instead.
void ShutdownWithinDeadline(Logger& logger) {
    std::promise<void> returned;
    std::thread watchdog([done = returned.get_future()] {
        if (done.wait_for(kDeadline) == std::future_status::timeout) {
            std::fprintf(stderr, "Logger::Shutdown did not return within %lld s\n",
                         static_cast<long long>(kDeadline.count()));
            std::abort();
        }
    });
    logger.Shutdown();
    returned.set_value();
    watchdog.join();
}

// A separate Logger writing below a temporary directory; it is destroyed (its writer ended)
// before the directory goes.
class LoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger.Start();
        logger.SetOutputs(LogOutput::File);
    }

    void Log(Severity severity, const std::string& message,
             std::uint32_t outputs = LogOutput::Default) {
        logger.Log(severity, "Test", message, outputs, kOrdinaryRecord);
    }

    void Info(const std::string& message) { Log(Severity::Info, message); }

    void StartWriting() {
        logger.SetLogFile(logPath);
        logger.EnableWriting();
    }

    bool WaitForWriter() { return logger.Flush(kDeadline); }

    TempDir dir;
    const std::string logPath = dir.Join("Logs/Nimbrel/Test.log");
    Logger logger;
};

TEST_F(LoggerTest, RecordsQueuedBeforeWritingIsEnabledAreWrittenInOrderAfterwards) {
    Info("first");
    Log(Severity::Debug, "below the minimum severity");
    Log(Severity::Warning, "second");
    Log(Severity::Trace, "below the minimum severity");
    Log(Severity::Error, "third");
    Log(Severity::Critical, "fourth");
    EXPECT_FALSE(logger.Flush(std::chrono::milliseconds(20)));
    EXPECT_FALSE(fs::exists(logPath));

    StartWriting();
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,first", "WARN,Test,second",
                                               "ERROR,Test,third", "CRTCL,Test,fourth"));
}

TEST_F(LoggerTest, EachLineCarriesTheLoginNameAndTheIdOfTheLoggingThread) {
    StartWriting();
    auto logFromThisThread = [this](const std::string& message) {
        Info(message);
        std::uint64_t threadId = 0;
        pthread_threadid_np(0, &threadId);
        return threadId;
    };
    const std::uint64_t mainThread = logFromThisThread("main thread");
    std::uint64_t otherThread = 0;
    std::thread([&] { otherThread = logFromThisThread("other thread"); }).join();
    logFromThisThread("main thread again");
    ASSERT_TRUE(WaitForWriter());

    char login[256];
    const std::string user = getlogin_r(login, sizeof login) == 0 ? login : "";
    const std::vector<std::string> lines = Lines(logPath);
    ASSERT_EQ(lines.size(), 3u);
    const std::uint64_t expectedThreads[] = {mainThread, otherThread, mainThread};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> fields = Fields(lines[i]);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[2], "");
        EXPECT_EQ(fields[3], user);
        EXPECT_EQ(fields[4], std::to_string(expectedThreads[i]));
    }
    EXPECT_NE(mainThread, otherThread);
}

TEST_F(LoggerTest, LogOnceQueuesATextOrAPrefixOnlyTheFirstTime) {
    StartWriting();
    logger.LogOnce(Severity::Error, "ReadConfigCache", "same text", kWholeText, LogOutput::Default);
    logger.LogOnce(Severity::Error, "ReadConfigCache", "same text", kWholeText, LogOutput::Default);
    logger.LogOnce(Severity::Info, "S", "Could not read: A", 15, LogOutput::Default);
    logger.LogOnce(Severity::Info, "S", "Could not read: B", 15, LogOutput::Default);
    logger.LogOnce(Severity::Info, "S", "short", 100, LogOutput::Default);  // prefix past the end
    logger.LogOnce(Severity::Info, "S", "short", kWholeText, LogOutput::Default);
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(logPath), ElementsAre("ERROR,ReadConfigCache,same text",
                                               "INFO,S,Could not read: A", "INFO,S,short"));
}

// A thread may log while it ends, after its own per-thread state is gone: from the destructor of
// a thread-local object, or from an exit handler on the main thread.
TEST_F(LoggerTest, ThreadThatLogsWhileEndingIsWritten) {
    StartWriting();
    struct LogsWhenDestroyed {
        Logger* logger = nullptr;
        ~LogsWhenDestroyed() {
            logger->Log(Severity::Info, "Test", "while ending", LogOutput::Default,
                        kOrdinaryRecord);
        }
    };
    std::thread([this] {
        // Constructed before the thread first logs, so destroyed after the thread's log state.
        thread_local LogsWhenDestroyed late;
        late.logger = &logger;
        Info("before");
    }).join();
    Info("after");
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(logPath),
                ElementsAre("INFO,Test,before", "INFO,Test,while ending", "INFO,Test,after"));
}

TEST_F(LoggerTest, ConfigurationErrorGoesToBothLogs) {
    StartWriting();
    EXPECT_EQ(logger.ConfigurationLogPath(), dir.Join("Logs/Nimbrel/TestConfiguration.log"));
    logger.LogConfigurationError("AddUrlComponentDetailsKv", "bad component detail",
                                 LogOutput::Default);
    Info("main only");
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(
        Messages(logPath),
        ElementsAre("ERROR,AddUrlComponentDetailsKv,bad component detail", "INFO,Test,main only"));
    EXPECT_THAT(Messages(logger.ConfigurationLogPath()),
                ElementsAre("ERROR,AddUrlComponentDetailsKv,bad component detail"));
}

TEST_F(LoggerTest, DeletedLogFileAndDirectoryAreMadeAgain) {
    StartWriting();
    Info("before");
    ASSERT_TRUE(WaitForWriter());

    fs::remove(logPath);
    Info("after the file was deleted");
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,after the file was deleted"));

    fs::remove_all(dir.Join("Logs"));
    Info("after the directory was deleted");
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,after the directory was deleted"));
    EXPECT_TRUE(logger.Active());
}

std::vector<std::string> RotatedFiles(const std::string& directory, const std::string& stem) {
    std::vector<std::string> rotated;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (IsRotatedLogFile(entry.path().string(), stem)) {
            rotated.push_back(entry.path().string());
        }
    }
    std::sort(rotated.begin(), rotated.end());  // the stamps sort like the times
    return rotated;
}

TEST_F(LoggerTest, FileIsRotatedOnlyOnceLargerThanTheMaximumBeforeTheRecordIsWritten) {
    StartWriting();
    Info("one");
    ASSERT_TRUE(WaitForWriter());
    logger.SetMaxFileSize(fs::file_size(logPath));
    Info("two");  // the file is exactly at the maximum: no rotation
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(RotatedFiles(dir.Join("Logs/Nimbrel"), "Test"), IsEmpty());

    Info("three");
    ASSERT_TRUE(WaitForWriter());
    const std::vector<std::string> rotated = RotatedFiles(dir.Join("Logs/Nimbrel"), "Test");
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_THAT(Messages(rotated[0]), ElementsAre("INFO,Test,one", "INFO,Test,two"));
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,three"));
}

// Another process that writes the same log rotates it: the lines written after that go to the
// file now at the path, not into the one moved aside (which pruning deletes later).
TEST_F(LoggerTest, WriterFollowsTheLogFileThatAnotherProcessMovedAside) {
    StartWriting();
    Info("before");
    ASSERT_TRUE(WaitForWriter());
    const std::string movedAside = dir.Join("Logs/Nimbrel/Test.2024-05-01 13-45-07-042.log");
    fs::rename(logPath, movedAside);
    nimbrel::testing::WriteWholeFile(logPath, "");
    Info("after");
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(movedAside), ElementsAre("INFO,Test,before"));
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,after"));
}

// Records queued before writing is enabled are written as one batch; the file size is asked for
// once and followed in memory, and the rotation must still come before the same record as when
// every record is written on its own.
TEST_F(LoggerTest, QueuedBatchIsRotatedBeforeTheSameRecordAsSingleRecords) {
    LogRecord sample;
    sample.message = "line 1";
    sample.source = "Test";
    char login[256];
    const std::string user = getlogin_r(login, sizeof login) == 0 ? login : "";
    sample.userName = user;
    pthread_threadid_np(0, &sample.threadId);
    sample.severity = static_cast<std::int32_t>(Severity::Info);
    sample.time = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    const std::uint64_t lineSize = FormatLine(sample).size() + 1;
    logger.SetMaxFileSize(2 * lineSize + lineSize / 2);  // three lines are past it, two are not
    for (int i = 1; i <= 6; ++i) {
        Info("line " + std::to_string(i));
    }
    StartWriting();
    ASSERT_TRUE(WaitForWriter());
    const std::vector<std::string> rotated = RotatedFiles(dir.Join("Logs/Nimbrel"), "Test");
    ASSERT_EQ(rotated.size(), 1u);
    EXPECT_THAT(Messages(rotated[0]),
                ElementsAre("INFO,Test,line 1", "INFO,Test,line 2", "INFO,Test,line 3"));
    EXPECT_THAT(Messages(logPath),
                ElementsAre("INFO,Test,line 4", "INFO,Test,line 5", "INFO,Test,line 6"));
    EXPECT_EQ(fs::file_size(logPath), 3 * lineSize);
}

// Rotated names carry milliseconds; two rotations within one would share a name.
void WaitForTheNextMillisecond() {
    using namespace std::chrono;
    const auto start = time_point_cast<milliseconds>(system_clock::now());
    const auto deadline = steady_clock::now() + seconds(1);
    while (time_point_cast<milliseconds>(system_clock::now()) == start &&
           steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

TEST_F(LoggerTest, RotationKeepsTheCurrentFileAndFourRotatedOnes) {
    StartWriting();
    logger.SetMaxFileSize(1);
    for (int i = 1; i <= 7; ++i) {
        WaitForTheNextMillisecond();
        Info("line " + std::to_string(i));
        ASSERT_TRUE(WaitForWriter());
    }
    const std::vector<std::string> rotated = RotatedFiles(dir.Join("Logs/Nimbrel"), "Test");
    ASSERT_EQ(rotated.size(), 4u);
    for (std::size_t i = 0; i < rotated.size(); ++i) {
        EXPECT_THAT(Messages(rotated[i]), ElementsAre("INFO,Test,line " + std::to_string(i + 3)));
    }
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,line 7"));
}

TEST_F(LoggerTest, ConsoleGetsTheMessageAsPassedOnceEvenWhenTheRecordIsRetried) {
    StartWriting();
    logger.SetOutputs(LogOutput::File | LogOutput::Console);
    logger.SetMaxFileSize(1);  // the second record rotates the file and goes round again
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Info(" first\n");
    ASSERT_TRUE(WaitForWriter());
    Info("second");
    Log(Severity::Warning, "warning");
    Log(Severity::Critical, "critical");
    ASSERT_TRUE(WaitForWriter());
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, " first\n\nsecond\n");
    EXPECT_EQ(err, "warning\ncritical\n");
}

TEST_F(LoggerTest, ShutdownReturnsOnceTheRecordsQueuedBeforeItAreWritten) {
    StartWriting();
    for (int i = 0; i < 200; ++i) {
        Info(std::to_string(i));
    }
    ShutdownWithinDeadline(logger);
    const std::vector<std::string> messages = Messages(logPath);
    ASSERT_EQ(messages.size(), 200u);
    EXPECT_EQ(messages.back(), "INFO,Test,199");

    Info("after the stop");
    EXPECT_FALSE(logger.Flush(std::chrono::milliseconds(0)));
    EXPECT_EQ(Messages(logPath).size(), 200u);
}

// The writer wakes flushers only once the lowest count they wait for is reached: a flusher that
// waits for more must still be woken when its own records are written.
TEST_F(LoggerTest, ConcurrentFlushesWaitingForDifferentRecordsAllReturn) {
    constexpr int kFlushers = 4;
    constexpr int kRecordsEach = 50;
    std::vector<std::thread> flushers;
    std::atomic<int> flushed{0};
    for (int f = 0; f < kFlushers; ++f) {
        for (int i = 0; i < kRecordsEach; ++i) {
            Info(std::to_string(f) + "." + std::to_string(i));
        }
        flushers.emplace_back([this, &flushed] { flushed += WaitForWriter() ? 1 : 0; });
    }
    StartWriting();
    for (std::thread& flusher : flushers) {
        flusher.join();
    }
    EXPECT_EQ(flushed.load(), kFlushers);
    EXPECT_EQ(Messages(logPath).size(), static_cast<std::size_t>(kFlushers * kRecordsEach));
}

TEST_F(LoggerTest, ShutdownEndsAWriterThatNeverWrote) {
    logger.SetLogFile(logPath);
    Info("never written");
    ShutdownWithinDeadline(logger);
    logger.EnableWriting();
    EXPECT_FALSE(logger.Flush(std::chrono::milliseconds(0)));
    EXPECT_FALSE(fs::exists(logPath));
}

TEST_F(LoggerTest, FullQueueDropsNewRecordsAndStillStops) {
    // The lines of the accepted records come to within about 50 KB of the default maximum file
    // size, and each line carries the login name and the thread id, whose lengths differ from one
    // machine and run to the next: a login name of four letters with a five-digit thread id is
    // enough to rotate the file, leaving only the last few lines where this test reads them.
    logger.SetMaxFileSize(std::uint64_t{1} << 30);
    const std::string filler(1000, 'x');
    constexpr int kRecords = 12000;  // about 12.6 MB of accounted size against a 10 MiB limit
    for (int i = 0; i < kRecords; ++i) {
        Info(std::to_string(i) + " " + filler);
    }
    StartWriting();
    ShutdownWithinDeadline(logger);
    EXPECT_THAT(RotatedFiles(dir.Join("Logs/Nimbrel"), "Test"), IsEmpty());
    const std::vector<std::string> lines = Lines(logPath);
    ASSERT_GT(lines.size(), 9000u);
    ASSERT_LT(lines.size(), static_cast<std::size_t>(kRecords));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(",Test," + std::to_string(i) + " ") == std::string::npos) {
            FAIL() << "line " << i << " is out of order: " << lines[i].substr(0, 80);
        }
    }
}

TEST_F(LoggerTest, FailingFileIsRetriedUntilItWorksAndGivenUpOnShutdown) {
    fs::create_directories(logPath);  // the log path is taken by a directory: open and size fail
    StartWriting();
    Info("waits for the file");
    EXPECT_FALSE(logger.Flush(std::chrono::milliseconds(100)));
    fs::remove(logPath);
    ASSERT_TRUE(WaitForWriter());
    EXPECT_THAT(Messages(logPath), ElementsAre("INFO,Test,waits for the file"));

    fs::remove(logPath);
    fs::create_directories(logPath);
    Info("never written");
    EXPECT_FALSE(logger.Flush(std::chrono::milliseconds(100)));
    ShutdownWithinDeadline(logger);  // must not wait for the file
    EXPECT_TRUE(fs::is_directory(logPath));
}

TEST_F(LoggerTest, ShutdownGetsThroughAFullQueueWhileTheFileFails) {
    fs::create_directories(logPath);
    StartWriting();
    const std::string filler(1000, 'x');
    for (int i = 0; i < 12000; ++i) {  // past the 10 MiB limit while the writer cannot write
        Info(filler);
    }
    ShutdownWithinDeadline(logger);
    EXPECT_TRUE(fs::is_directory(logPath));
}

TEST_F(LoggerTest, SystemLogOutputIsCreatedOnceUnderConcurrentFirstUse) {
    logger.SetOutputs(LogOutput::File | LogOutput::SystemLog);
    StartWriting();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 25; ++i) {
                Log(Severity::Trace, "system log only");  // below the minimum: not queued
                Info("both");
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(WaitForWriter());
    EXPECT_EQ(Lines(logPath).size(), 100u);
}

TEST_F(LoggerTest, LogDirectoryThatCannotBeMadeSilencesTheLogger) {
    nimbrel::testing::WriteWholeFile(dir.Join("Logs"), "a file where the directory belongs");
    logger.SetLogFile(logPath);
    EXPECT_FALSE(logger.Active());
    logger.EnableWriting();
    Info("ignored");
    EXPECT_TRUE(WaitForWriter());
    EXPECT_FALSE(fs::exists(logPath));
}

TEST_F(LoggerTest, EmptyLogFilePathConsumesFileRecordsWithoutWriting) {
    logger.SetLogFile("");
    EXPECT_EQ(logger.LogFilePath(), "");
    EXPECT_EQ(logger.ConfigurationLogPath(), "");
    logger.EnableWriting();
    Info("nowhere to go");
    EXPECT_TRUE(WaitForWriter());
    EXPECT_TRUE(logger.Active());
}

// A caller that builds its message only when IsLogged says so loses no record: every severity that
// reaches the file is one that IsLogged admits, and the system log, which takes every severity,
// admits all.
TEST_F(LoggerTest, IsLoggedAdmitsExactlyTheSeveritiesThatGoSomewhere) {
    StartWriting();
    const Severity severities[] = {Severity::Trace, Severity::Debug, Severity::Info,
                                   Severity::Warning, Severity::Error};
    for (const Severity minimum : {Severity::Trace, Severity::Info, Severity::Error}) {
        SCOPED_TRACE(static_cast<int>(minimum));
        logger.SetMinimumSeverity(static_cast<std::int32_t>(minimum));
        logger.SetOutputs(LogOutput::File);
        std::vector<std::string> admitted;
        for (const Severity severity : severities) {
            const std::string message = "minimum " + std::to_string(static_cast<int>(minimum)) +
                                        " severity " + std::to_string(static_cast<int>(severity));
            if (logger.IsLogged(severity)) {
                admitted.push_back(message);
            }
            Log(severity, message);
            logger.SetOutputs(LogOutput::File | LogOutput::SystemLog);
            EXPECT_TRUE(logger.IsLogged(severity));
            logger.SetOutputs(LogOutput::File);
        }
        ASSERT_TRUE(WaitForWriter());
        std::vector<std::string> written;
        for (const std::string& line : Lines(logPath)) {
            if (line.find("minimum " + std::to_string(static_cast<int>(minimum)) + " ") !=
                std::string::npos) {
                written.push_back(Fields(line).back());
            }
        }
        EXPECT_EQ(written, admitted);
        EXPECT_EQ(admitted.size(), std::size(severities) - static_cast<std::size_t>(minimum));
    }
    Logger notStarted;
    EXPECT_FALSE(notStarted.IsLogged(Severity::Error));
}

TEST_F(LoggerTest, CallsBeforeStartAreIgnored) {
    Logger notStarted;
    notStarted.SetLogFile(logPath);
    notStarted.EnableWriting();
    notStarted.Log(Severity::Error, "Test", "ignored", LogOutput::Default, kOrdinaryRecord);
    EXPECT_TRUE(notStarted.Flush(std::chrono::milliseconds(0)));
    notStarted.Start();
    notStarted.Log(Severity::Error, "Test", "written", LogOutput::Default, kOrdinaryRecord);
    ASSERT_TRUE(notStarted.Flush(kDeadline));
    EXPECT_THAT(Messages(logPath), ElementsAre("ERROR,Test,written"));
}

}  // namespace
}  // namespace nimbrel::logging
