#pragma once

// What the Logger is told, shared with its writer thread. Any thread may change a setting at any
// time and read it without a lock; the paths sit behind a mutex of their own, held only to copy
// them, so that neither a log call nor the writer ever waits for a named lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "logging/LogRecord.h"

namespace nimbrel::logging {

struct LogFilePaths {
    std::string logFilePath;           // empty: file records are consumed without being written
    std::string configurationLogPath;  // next to the main log (ConfigurationLogPathFor)
};

class LogSettings {
  public:
    static constexpr std::uint64_t kDefaultMaxFileSize = 10485760;
    static constexpr std::int32_t kDefaultFilesKept = 5;

    std::atomic<std::int32_t> minimumSeverity{static_cast<std::int32_t>(Severity::Info)};
    std::atomic<std::uint32_t> outputs{LogOutput::File | LogOutput::SystemLog};
    // Read by the writer before each file run and each rotation.
    std::atomic<std::uint64_t> maxFileSize{kDefaultMaxFileSize};
    std::atomic<std::int32_t> filesKept{kDefaultFilesKept};
    // Log calls count only while set: Start sets it, and a log directory that cannot be made
    // clears it for the rest of the process.
    std::atomic<bool> active{false};

    void SetPaths(LogFilePaths paths);
    LogFilePaths Paths() const;
    // The file name of the main log: the system log's category.
    std::string LogFileName() const;

  private:
    mutable std::mutex _pathsMutex;
    LogFilePaths _paths;
};

}  // namespace nimbrel::logging
