#pragma once

// Frames to the browser: a 4-byte length, least significant byte first, then the message.

#include <chrono>
#include <cstddef>
#include <string>

namespace nimbrel::browser {

// Browsers close the port on a longer message from a host.
inline constexpr std::size_t kLargestOutboundMessage = 1048576;

enum class FrameWrite {
    Written,
    TooLarge,  // nothing written
    Failed,    // nothing written; error holds the reason
    TimedOut,  // nothing written: the reader took nothing before the deadline
    Cut,       // part of the frame written: the reader can no longer find the next frame
};

struct FrameWriteResult {
    FrameWrite outcome = FrameWrite::Written;
    int error = 0;            // the failed call's error number; 0 when the deadline ended it
    std::size_t written = 0;  // bytes of the frame, header included, that were written
    std::size_t frameSize = 0;
};

// The low 32 bits of `length`, least significant byte first.
std::string FrameHeader(std::size_t length);

// Puts the descriptor in non-blocking mode, without which WriteFrame cannot keep its deadline.
bool EnableBoundedWrites(int descriptor);

// Writes the header and the message before the deadline; nothing at all for a message above
// kLargestOutboundMessage. A reader that has gone shows as Failed (EPIPE), provided SIGPIPE is
// ignored.
FrameWriteResult WriteFrame(int descriptor, const std::string& message,
                            std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::browser
