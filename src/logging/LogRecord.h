#pragma once

#include <cstdint>
#include <string>

namespace nimbrel::logging {

constexpr std::uint8_t kOrdinaryRecord = 0;
// Tells the writer thread to end; only Shutdown queues one.
constexpr std::uint8_t kStopRecord = 1;

// One queued log entry, captured on the caller's thread.
struct LogRecord {
    std::string message;
    std::string userName;
    std::string source;
    std::uint64_t threadId = 0;
    std::int64_t time = 0;  // microseconds since 1970-01-01 00:00 UTC
    std::int32_t severity = 0;
    std::uint32_t outputs = 0;
    std::uint8_t kind = kOrdinaryRecord;
};

// Approximates the memory a record holds, so that the queue bounds memory rather than a count.
std::uint64_t AccountedSize(const LogRecord& record);

}  // namespace nimbrel::logging
