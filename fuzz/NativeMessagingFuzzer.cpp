// Bytes as the browser's side of the native-messaging pipe: the receive loop's reading of frames
// into the inbound queue, then the relay's reading of a tab URL answer from every queued message.
// The loop itself ends the process when the input ends, so this target repeats its few steps
// around ReadInboundFrame and InboundMessageQueue::Push.
//
// Input: one byte of settings (bit 0: a largest accepted payload of 64 bytes instead of the
// channel's, bit 1: a queue limit of 256 bytes instead of the channel's), then the stream.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "FuzzCheck.h"
#include "UniqueFd.h"
#include "browser/BrowserRequestRelay.h"
#include "browser/InboundFrames.h"
#include "browser/InboundMessageQueue.h"

namespace {

using nimbrel::browser::InboundEvent;
using nimbrel::browser::InboundFrame;
using nimbrel::browser::InboundMessageQueue;
using nimbrel::fuzz::Require;
using nimbrel::port::UniqueFd;

constexpr std::uint64_t kSmallPayload = 64;
constexpr std::uint64_t kSmallQueue = 256;
constexpr std::size_t kHeaderSize = 4;

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Pipe OpenPipe() {
    int ends[2];
    Require(pipe2(ends, O_CLOEXEC) == 0, "no pipe");
    return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Writes like the browser: everything, then the end of input.
void WriteAndClose(UniqueFd descriptor, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(descriptor.Get(), data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// What the frame must be, given the stream and the offset of its header.
void CheckFrame(const InboundFrame& frame, const std::string& stream, std::size_t offset,
                std::uint64_t largest) {
    const std::size_t left = stream.size() - offset;
    Require(frame.event != InboundEvent::HeaderFailed, "reading a pipe failed");
    if (frame.event == InboundEvent::EndOfInput) {
        Require(left < kHeaderSize, "the input ended early");
        return;
    }
    Require(left >= kHeaderSize, "a frame was read from less than a header");
    std::uint32_t length = 0;
    std::memcpy(&length, stream.data() + offset, kHeaderSize);
    Require(frame.length == length, "the length is not the header's");
    const std::size_t payloadLeft = left - kHeaderSize;
    switch (frame.event) {
        case InboundEvent::ZeroLength:
            Require(length == 0, "a frame with a length was taken for an empty one");
            return;
        case InboundEvent::ContentFailed:
            Require(payloadLeft < length, "a whole payload was taken for a failed one");
            return;
        case InboundEvent::Discarded:
            Require(length > largest && payloadLeft >= length, "a payload was wrongly discarded");
            return;
        case InboundEvent::Message:
            Require(length > 0 && length <= largest && payloadLeft >= length,
                    "a message was accepted beyond its bounds");
            Require(frame.text.size() == std::size_t{length} + 1 && frame.text.back() == '\0' &&
                        frame.text.compare(0, length, stream, offset + kHeaderSize, length) == 0,
                    "a message is not its payload followed by a NUL");
            return;
        default:
            Require(false, "an unknown event");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return -1;
    }
    const std::uint64_t largest =
        (data[0] & 1) != 0 ? kSmallPayload : nimbrel::browser::kInboundByteLimit;
    const std::uint64_t queueLimit =
        (data[0] & 2) != 0 ? kSmallQueue : nimbrel::browser::kInboundByteLimit;
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    Pipe channel = OpenPipe();
    std::jthread browser(WriteAndClose, std::move(channel.write), data + 1, size - 1);

    InboundMessageQueue inbound;
    inbound.SetLimit(queueLimit);
    std::deque<std::string> expected;
    std::size_t offset = 0;
    for (;;) {
        InboundFrame frame = nimbrel::browser::ReadInboundFrame(channel.read.Get(), largest);
        CheckFrame(frame, stream, offset, largest);
        if (frame.event == InboundEvent::Message) {
            const bool full = inbound.Bytes() >= queueLimit;
            std::string copy = frame.text;
            const int pushed = inbound.Push(std::move(frame.text));
            Require(pushed == (full ? ENOBUFS : 0), "the queue refused or took the wrong message");
            if (pushed == 0) {
                expected.push_back(std::move(copy));
            }
        } else if (frame.event != InboundEvent::Discarded) {
            break;
        }
        offset += kHeaderSize + frame.length;
    }

    Require(inbound.Size() == expected.size(), "the queue lost or gained messages");
    while (inbound.Size() > 0) {
        std::string text = inbound.Pop();
        Require(text == expected.front(), "the queue changed the order or a message");
        expected.pop_front();
        nimbrel::browser::ForegroundTabUrlFromAnswer(std::move(text));
    }
    inbound.ShrinkIfIdle();
    Require(inbound.Bytes() == 0, "an empty queue is still charged");
    // A browser still writing after the helper stopped reading gets EPIPE and ends its thread.
    channel.read.Reset();
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    signal(SIGPIPE, SIG_IGN);
    return 0;
}
