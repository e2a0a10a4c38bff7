#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel::logging {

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

}  // namespace nimbrel::logging
