#include "logging/LogRecord.h"

namespace nimbrel::logging {

namespace {

// A text short enough to live inside its string object is counted as that inline space.
constexpr std::uint64_t kInlineTextSize = 22;
constexpr std::uint64_t kRecordOverhead = 47;

std::uint64_t AccountedTextSize(const std::string& text) {
    static const std::size_t inlineCapacity = std::string().capacity();
    return text.capacity() <= inlineCapacity ? kInlineTextSize : text.capacity();
}

}  // namespace

std::uint64_t AccountedSize(const LogRecord& record) {
    return AccountedTextSize(record.message) + AccountedTextSize(record.userName) +
           AccountedTextSize(record.source) + kRecordOverhead;
}

}  // namespace nimbrel::logging
