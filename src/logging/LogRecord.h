#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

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

constexpr std::uint8_t kOrdinaryRecord = 0;
// Tells the writer thread to end; only Shutdown queues one.
constexpr std::uint8_t kStopRecord = 1;

// One queued log entry as the writer sees it. The texts live in the queue's storage and stay valid
// until the writer takes the record off the queue.
struct LogRecord {
    std::string_view message;
    std::string_view userName;
    std::string_view source;
    std::uint64_t threadId = 0;
    std::int64_t time = 0;  // microseconds since 1970-01-01 00:00 UTC
    std::int32_t severity = 0;
    std::uint32_t outputs = 0;
    std::uint8_t kind = kOrdinaryRecord;
};

// What a log call hands to the queue; the queue adds who called (user name and thread id), which
// does not change during a thread's life.
struct RecordFields {
    std::string_view source;
    std::string_view message;
    std::int64_t time = 0;
    std::int32_t severity = 0;
    std::uint32_t outputs = 0;
    std::uint8_t kind = kOrdinaryRecord;
};

// The fields of a record made now, on the calling thread. Inline: it is part of every log call.
inline RecordFields FieldsMadeNow(Severity severity, std::string_view source,
                                  std::string_view message, std::uint32_t outputs,
                                  std::uint8_t kind) {
    RecordFields fields;
    fields.source = source;
    fields.message = message;
    fields.time = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    fields.severity = static_cast<std::int32_t>(severity);
    fields.outputs = outputs;
    fields.kind = kind;
    return fields;
}

}  // namespace nimbrel::logging
