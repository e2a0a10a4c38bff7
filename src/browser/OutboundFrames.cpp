#include "browser/OutboundFrames.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace nimbrel::browser {

namespace {

using Clock = std::chrono::steady_clock;

// Whether the descriptor took nothing because it is full (or a write transferred nothing).
bool WouldBlock(ssize_t result) {
    return result == 0 || errno == EAGAIN || errno == EWOULDBLOCK;
}

// Waits until the reader makes room or the deadline passes. An error or hang-up counts as ready:
// the next write reports it.
bool WaitWritable(int descriptor, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd target{descriptor, POLLOUT, 0};
        const int ready = poll(&target, 1, static_cast<int>(left));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

FrameWriteResult Unfinished(std::size_t written, std::size_t frameSize, int error) {
    FrameWriteResult result;
    result.error = error;
    result.written = written;
    result.frameSize = frameSize;
    if (written > 0) {
        result.outcome = FrameWrite::Cut;
    } else {
        result.outcome = error == 0 ? FrameWrite::TimedOut : FrameWrite::Failed;
    }
    return result;
}

}  // namespace

std::string FrameHeader(std::size_t length) {
    const auto low = static_cast<std::uint32_t>(length);
    std::string header(4, '\0');
    for (std::size_t index = 0; index < header.size(); ++index) {
        header[index] = static_cast<char>((low >> (8 * index)) & 0xFF);
    }
    return header;
}

bool EnableBoundedWrites(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0;
}

// One write call for the whole frame: a pipe takes a frame of at most PIPE_BUF bytes whole or not
// at all, so that only a larger one can ever be cut.
FrameWriteResult WriteFrame(int descriptor, const std::string& message,
                            Clock::time_point deadline) {
    if (message.size() > kLargestOutboundMessage) {
        return {FrameWrite::TooLarge};
    }
    const std::string frame = FrameHeader(message.size()) + message;
    std::size_t written = 0;
    while (written < frame.size()) {
        const ssize_t result = write(descriptor, frame.data() + written, frame.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else if (!WouldBlock(result)) {
            return Unfinished(written, frame.size(), errno);
        } else if (!WaitWritable(descriptor, deadline)) {
            return Unfinished(written, frame.size(), 0);
        }
    }
    return {FrameWrite::Written, 0, written, frame.size()};
}

}  // namespace nimbrel::browser
