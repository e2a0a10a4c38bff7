#include "browser/OutboundFrames.h"

#include <fcntl.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "Pipe.h"

namespace nimbrel::browser {
namespace {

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
        const std::string message(c.size, 'm');
        std::string received;
        std::thread reader([&] { received = pipe.ReadToEnd(); });
        EXPECT_EQ(WriteFrame(pipe.WriteEnd(), message), c.result);
        pipe.CloseWrite();
        reader.join();
        EXPECT_EQ(received, c.result == FrameWrite::Written ? FrameHeader(c.size) + message : "");
    }
}

TEST(OutboundFramesTest, AReaderThatHasGoneIsAFailedWrite) {
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
    Pipe pipe;
    ASSERT_TRUE(pipe.Valid());
    pipe.CloseRead();
    EXPECT_EQ(WriteFrame(pipe.WriteEnd(), "{}"), FrameWrite::Failed);
    sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace nimbrel::browser
