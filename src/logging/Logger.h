#pragma once

// The process-wide logging facade. A log call only checks, captures and queues a record; one writer
// thread formats the records and appends them to the log files (see LogFiles.h).

#include <cstdint>
#include <string>

namespace nimbrel::logging {

enum class Severity : std::int32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Critical = 5,
    None = 6,
};

// Where a record goes (a flag set).
namespace LogOutput {
constexpr std::uint32_t File = 1;
constexpr std::uint32_t SystemLog = 2;
constexpr std::uint32_t ConfigurationFile = 8;
constexpr std::uint32_t Default = 16;  // exactly 16: the Logger's outputs setting at writing time
constexpr std::uint32_t Console = 32;
}  // namespace LogOutput

// The prefix length that LogOnce treats as "the whole text".
constexpr std::uint64_t kWholeText = ~std::uint64_t{0};

class Logger;

// The one Logger of the process: created on first use, never destroyed.
Logger& TheLogger();

void LogTrace(const std::string& source, const std::string& message,
              std::uint32_t outputs = LogOutput::Default);
void LogDebug(const std::string& source, const std::string& message,
              std::uint32_t outputs = LogOutput::Default);
void LogInfo(const std::string& source, const std::string& message,
             std::uint32_t outputs = LogOutput::Default);
void LogWarning(const std::string& source, const std::string& message,
                std::uint32_t outputs = LogOutput::Default);
void LogError(const std::string& source, const std::string& message,
              std::uint32_t outputs = LogOutput::Default);

// Logs only the first time this text (or its first prefixLength bytes) occurs in the process.
void LogOnce(Severity severity, const std::string& source, const std::string& message,
             std::uint64_t prefixLength = kWholeText, std::uint32_t outputs = LogOutput::Default);

// An error written to the main log and, as a second record, to the configuration log.
void LogConfigurationError(const std::string& source, const std::string& message,
                           std::uint32_t outputs = LogOutput::Default);

}  // namespace nimbrel::logging
