/*
 * Checks how outbound messages are framed: the four-byte length header, the size limit, and what
 * WriteFrame reports when the reader is gone or stops reading before the deadline. Each write test
 * makes its own Pipe and calls EnableBoundedWrites on the write end. It then compares the returned
 * FrameWriteResult (outcome, error, written, frameSize) with what actually reached the pipe,
 * counted by ReadToEnd or PendingBytes.
 */
#include "browser/OutboundFrames.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "Pipe.h"

namespace nimbrel::browser {
namespace {

using Clock = std::chrono::steady_clock;

// Only the low 32 bits of the length reach the header, lowest byte first. For example, 300 is
// 0x12C, which gives 2C 01 00 00, and 0x1'0000'0005 loses its bit 32 and gives the same header as
// 5.
TEST(OutboundFramesTest, HeaderIsTheLow32BitsLeastSignificantFirst) {
    struct Case {
        std::size_t length;
        std::string header;
    };
    const Case cases[] = {
        {0, std::string("\x00\x00\x00\x00", 4)},
        {300, std::string("\x2C\x01\x00\x00", 4)},
        {kLargestOutboundMessage, std::string("\x00\x00\x10\x00", 4)},
        {0x1'0000'0005, std::string("\x05\x00\x00\x00", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(FrameHeader(c.length), c.header);
    }
}

// Far enough never to end a write whose reader keeps reading.
Clock::time_point Unhurried() {
    return Clock::now() + std::chrono::minutes(5);
}

// The limit is inclusive. A message of exactly kLargestOutboundMessage bytes is framed and sent,
// while one byte more gives TooLarge and nothing reaches the pipe, not even a header.
TEST(OutboundFramesTest, MessagesUpToTheBrowsersLimitAreWrittenLongerOnesNotAtAll) {
    struct Case {
        std::size_t size;
        FrameWrite result;
    };
    const Case cases[] = {
        {kLargestOutboundMessage, FrameWrite::Written},
        {kLargestOutboundMessage + 1, FrameWrite::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Pipe pipe;
        ASSERT_TRUE(pipe.Valid());
        // Larger than the pipe: the writer waits for the reader many times on the way.
        ASSERT_TRUE(EnableBoundedWrites(pipe.WriteEnd()));
        const std::string message(c.size, 'm');
        std::string received;
        // The reader runs on its own thread so that a writer blocked by a full pipe can go on.
        // received is read only after join, so it needs no lock.
        std::thread reader([&] { received = pipe.ReadToEnd(); });
        EXPECT_EQ(WriteFrame(pipe.WriteEnd(), message, Unhurried()).outcome, c.result);
        // Closing the write end gives the reader end of input; without it ReadToEnd would never
        // return and join would hang.
        pipe.CloseWrite();
        reader.join();
        // A written frame arrives as header followed by message, and a refused one leaves the pipe
        // empty.
        EXPECT_EQ(received, c.result == FrameWrite::Written ? FrameHeader(c.size) + message : "");
    }
}

// SIGPIPE is ignored so that writing to a pipe with no reader returns EPIPE rather than ending the
// process; the previous handling is put back at the end.
TEST(OutboundFramesTest, AReaderThatHasGoneIsAFailedWrite) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    Pipe pipe;
    ASSERT_TRUE(pipe.Valid());
    pipe.CloseRead();
    const FrameWriteResult result = WriteFrame(pipe.WriteEnd(), "{}", Unhurried());
    EXPECT_EQ(result.outcome, FrameWrite::Failed);
    EXPECT_EQ(result.error, EPIPE);
    // When the very first write fails, no byte of the frame counts as written.
    EXPECT_EQ(result.written, 0u);
    sigaction(SIGPIPE, &previous, nullptr);
}

// Fills the pipe until it takes not one more byte.
void Fill(const Pipe& pipe) {
    const std::string block(4096, 'f');
    // Blocks of 4096 fill most of the pipe quickly, and the single-byte loop then takes the last
    // space that a whole block no longer fits in. In the test below, Fill runs only after
    // EnableBoundedWrites on the write end.
    while (write(pipe.WriteEnd(), block.data(), block.size()) > 0) {
    }
    while (write(pipe.WriteEnd(), "f", 1) > 0) {
    }
}

// A reader that stops reading costs the writer its deadline, not more: a frame that could not
// start is not written at all, and one that started shows how much of it went out.
TEST(OutboundFramesTest, AReaderThatStopsReadingEndsTheWriteAtItsDeadline) {
    struct Case {
        const char* name;
        bool fullBefore;
        std::size_t size;
        FrameWrite result;
    };
    const Case cases[] = {
        {"a full pipe takes nothing", true, 100, FrameWrite::TimedOut},
        {"a frame larger than the pipe is cut", false, 4 * 65536, FrameWrite::Cut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_TRUE(pipe.Valid());
        ASSERT_TRUE(EnableBoundedWrites(pipe.WriteEnd()));
        if (c.fullBefore) {
            Fill(pipe);
        }
        // Bytes already queued by Fill are counted first, so that written can be compared with how
        // much the pipe grew.
        const std::size_t before = PendingBytes(pipe.ReadEnd());
        const auto deadline = Clock::now() + std::chrono::milliseconds(200);

        const FrameWriteResult result =
            WriteFrame(pipe.WriteEnd(), std::string(c.size, 'm'), deadline);

        // The write does not give up early; it returns only once the 200 ms deadline has passed.
        EXPECT_GE(Clock::now(), deadline);
        EXPECT_EQ(result.outcome, c.result);
        EXPECT_EQ(result.error, 0);
        // frameSize counts the four header bytes as well, so a 100-byte message makes a 104-byte
        // frame.
        EXPECT_EQ(result.frameSize, c.size + 4);
        EXPECT_EQ(result.written, PendingBytes(pipe.ReadEnd()) - before);
        EXPECT_LT(result.written, result.frameSize);
        // The full pipe takes nothing, so TimedOut goes with written 0. The 4 * 65536-byte frame
        // gets some bytes in and is reported as Cut.
        EXPECT_EQ(result.written > 0, c.result == FrameWrite::Cut);
    }
}

}  // namespace
}  // namespace nimbrel::browser
