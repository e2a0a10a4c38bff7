// Several processes write one log and rotate it, as the session helper and the helpers of the
// user's browsers do with the user's log folder: every line must be kept exactly once, except
// where pruning removed whole older files.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogRotation.h"
#include "logging/LogRotationLock.h"
#include "support/TempDir.h"

extern char** environ;

namespace nimbrel::logging {
namespace {

namespace fs = std::filesystem;
using nimbrel::testing::TempDir;

constexpr std::chrono::seconds kFloodDeadline{300};

// One flooding process; ended by pid if it is still running when the test ends.
class FloodProcess {
  public:
    explicit FloodProcess(std::vector<std::string> arguments) : _arguments(std::move(arguments)) {
        std::vector<char*> argv;
        for (std::string& argument : _arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            _pid = -1;
        }
    }
    ~FloodProcess() {
        if (_pid > 0 && !_ended) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    FloodProcess(const FloodProcess&) = delete;
    FloodProcess& operator=(const FloodProcess&) = delete;

    // The exit status; -1 when the process did not start or had not ended by the deadline.
    int Wait(std::chrono::steady_clock::time_point deadline) {
        while (_pid > 0 && !_ended) {
            int status = 0;
            const pid_t ended = waitpid(_pid, &status, WNOHANG);
            if (ended == _pid) {
                _ended = true;
                _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (ended < 0 || std::chrono::steady_clock::now() >= deadline) {
                return -1;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return _ended ? _status : -1;
    }

  private:
    std::vector<std::string> _arguments;
    pid_t _pid = -1;
    bool _ended = false;
    int _status = -1;
};

// The current file and the rotated files of the log.
std::vector<std::string> KeptFiles(const std::string& logPath) {
    std::vector<std::string> files{logPath};
    const std::string stem = fs::path(logPath).stem().string();
    for (const fs::directory_entry& entry :
         fs::directory_iterator(fs::path(logPath).parent_path())) {
        if (IsRotatedLogFile(entry.path().string(), stem)) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

// Which indices of each writer's records the files hold, as often as they hold them.
std::map<std::string, std::vector<std::uint64_t>> FloodRecordsIn(
    const std::vector<std::string>& files) {
    constexpr std::string_view kSource = ",Flood,";
    std::map<std::string, std::vector<std::uint64_t>> found;
    for (const std::string& file : files) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            const std::size_t source = line.find(kSource);
            if (source == std::string::npos) {
                ADD_FAILURE() << "not a flood line in " << file << ": " << line.substr(0, 120);
                continue;
            }
            const std::string message = line.substr(source + kSource.size());
            const std::size_t blank = message.find(' ');
            found[message.substr(0, blank)].push_back(std::stoull(message.substr(blank + 1)));
        }
    }
    for (auto& [writer, indices] : found) {
        std::sort(indices.begin(), indices.end());
    }
    return found;
}

TEST(SharedLogRotationTest, ProcessesRotatingOneLogKeepEveryLineOnceUnlessPrunedWithOlderFiles) {
    constexpr int kWriters = 3;
    constexpr std::uint64_t kRecords = 20000;       // lines of about 140 bytes: 8 MB in all
    constexpr std::uint64_t kMaxFileSize = 262144;  // some 30 rotations
    struct Case {
        const char* name;
        std::int32_t filesKept;
    };
    for (const Case& c : {Case{"nothing pruned", 1000}, Case{"four rotated files kept", 5}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string logPath = dir.Join("Logs/Nimbrel/nBInSessionHelper.log");
        std::vector<std::unique_ptr<FloodProcess>> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.push_back(std::make_unique<FloodProcess>(std::vector<std::string>{
                NIMBREL_LOG_FLOOD, logPath, "w" + std::to_string(w), std::to_string(kRecords),
                std::to_string(kMaxFileSize), std::to_string(c.filesKept)}));
        }
        const auto deadline = std::chrono::steady_clock::now() + kFloodDeadline;
        for (const auto& writer : writers) {
            ASSERT_EQ(writer->Wait(deadline), 0);
        }

        const std::vector<std::string> files = KeptFiles(logPath);
        const bool pruned = c.filesKept < 10;
        if (pruned) {
            EXPECT_EQ(files.size(), static_cast<std::size_t>(c.filesKept));
        } else {
            EXPECT_GE(files.size(), 20u) << "fewer rotations than the volume makes";
        }
        EXPECT_TRUE(fs::exists(RotationLockPathFor(logPath)));
        const std::map<std::string, std::vector<std::uint64_t>> found = FloodRecordsIn(files);
        std::size_t total = 0;
        for (int w = 0; w < kWriters; ++w) {
            const std::string writer = "w" + std::to_string(w);
            SCOPED_TRACE(writer);
            const auto it = found.find(writer);
            const std::vector<std::uint64_t> indices =
                it == found.end() ? std::vector<std::uint64_t>{} : it->second;
            total += indices.size();
            // Pruning takes whole older files: what is left of a writer's records is its newest
            // ones, each once, without a gap; a line written into a file after it was pruned or
            // replaced leaves a gap.
            const std::uint64_t first = pruned ? kRecords - indices.size() : 0;
            for (std::size_t i = 0; i < indices.size(); ++i) {
                ASSERT_EQ(indices[i], first + i) << "missing or repeated record near " << first + i;
            }
            if (!pruned) {
                EXPECT_EQ(indices.size(), kRecords);
            }
        }
        EXPECT_GT(total, 0u);
    }
}

}  // namespace
}  // namespace nimbrel::logging
