#include "browser/InboundFrames.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nimbrel::browser {

namespace {

constexpr std::size_t kDiscardPiece = 65536;

struct ReadOutcome {
    std::size_t count = 0;
    bool failed = false;
};

// The browser may hand over one socket for both directions: the output's non-blocking mode is
// then the input's too, and the reader waits here instead of taking EAGAIN for an error.
bool WaitReadable(int descriptor) {
    pollfd source{descriptor, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&source, 1, -1)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

// Reads until `size` bytes arrived, the input ended or a read failed.
ReadOutcome ReadFully(int descriptor, char* buffer, std::size_t size) {
    ReadOutcome outcome;
    while (outcome.count < size) {
        ssize_t result = read(descriptor, buffer + outcome.count, size - outcome.count);
        if (result > 0) {
            outcome.count += static_cast<std::size_t>(result);
        } else if (result == 0) {
            break;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!WaitReadable(descriptor)) {
                outcome.failed = true;
                break;
            }
        } else if (errno != EINTR) {
            outcome.failed = true;
            break;
        }
    }
    return outcome;
}

bool Discard(int descriptor, std::uint64_t size) {
    std::string piece(kDiscardPiece, '\0');
    while (size > 0) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, kDiscardPiece));
        if (ReadFully(descriptor, piece.data(), wanted).count != wanted) {
            return false;
        }
        size -= wanted;
    }
    return true;
}

}  // namespace

InboundFrame ReadInboundFrame(int descriptor, std::uint64_t largestPayload) {
    InboundFrame frame;
    char header[sizeof frame.length];
    ReadOutcome headerRead = ReadFully(descriptor, header, sizeof header);
    if (headerRead.count < sizeof header) {
        frame.event = headerRead.failed ? InboundEvent::HeaderFailed : InboundEvent::EndOfInput;
        return frame;
    }
    std::memcpy(&frame.length, header, sizeof header);
    if (frame.length == 0) {
        frame.event = InboundEvent::ZeroLength;
        return frame;
    }
    if (frame.length > largestPayload) {
        frame.event = Discard(descriptor, frame.length) ? InboundEvent::Discarded
                                                        : InboundEvent::ContentFailed;
        return frame;
    }
    frame.text.assign(std::size_t{frame.length} + 1, '\0');
    if (ReadFully(descriptor, frame.text.data(), frame.length).count != frame.length) {
        frame.text.clear();
        frame.event = InboundEvent::ContentFailed;
        return frame;
    }
    frame.event = InboundEvent::Message;
    return frame;
}

}  // namespace nimbrel::browser
