#include "browser/InboundFrames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Pipe.h"
#include "browser/InboundMessageQueue.h"
#include "browser/OutboundFrames.h"

namespace nimbrel::browser {
namespace {

std::string Length(std::uint32_t length) {
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes;
}

std::string Frame(const std::string& payload) {
    return Length(static_cast<std::uint32_t>(payload.size())) + payload;
}

struct Expected {
    InboundEvent event;
    std::string text;
    std::uint32_t length;
};

// Reads frames from `input` (written whole, then end of input) until one that ends the channel.
std::vector<Expected> ReadAll(const std::string& input, std::uint64_t largestPayload) {
    Pipe pipe;
    EXPECT_TRUE(pipe.Valid());
    std::thread writer([&] {
        pipe.WriteAll(input);
        pipe.CloseWrite();
    });
    std::vector<Expected> events;
    for (;;) {
        InboundFrame frame = ReadInboundFrame(pipe.ReadEnd(), largestPayload);
        events.push_back({frame.event, frame.text, frame.length});
        if (frame.event != InboundEvent::Message && frame.event != InboundEvent::Discarded) {
            break;
        }
    }
    writer.join();
    return events;
}

TEST(InboundFramesTest, FramesAndEndings) {
    using E = InboundEvent;
    struct Case {
        const char* name;
        std::string input;
        std::vector<Expected> expected;
    };
    const std::string abc = "\"abc\"";
    const Case cases[] = {
        {"a payload is stored with one NUL after it",
         Frame(abc) + Frame("{}"),
         {{E::Message, std::string("\"abc\"\0", 6), 5},
          {E::Message, std::string("{}\0", 3), 2},
          {E::EndOfInput, "", 0}}},
        {"length 0",
         Frame(abc) + Length(0) + Frame(abc),
         {{E::Message, abc + '\0', 5}, {E::ZeroLength, "", 0}}},
        {"end inside the length", "\x05\x00", {{E::EndOfInput, "", 0}}},
        {"payload shorter than announced", Length(10) + "abc", {{E::ContentFailed, "", 10}}},
        {"a long payload is dropped and reading goes on",
         Frame(std::string(65, 'x')) + Frame(abc),
         {{E::Discarded, "", 65}, {E::Message, abc + '\0', 5}, {E::EndOfInput, "", 0}}},
        {"a long payload that does not arrive whole ends the channel",
         Length(200000) + std::string(70000, 'x'),
         {{E::ContentFailed, "", 200000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Expected> events = ReadAll(c.input, 64);
        ASSERT_EQ(events.size(), c.expected.size());
        for (std::size_t index = 0; index < events.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(events[index].event, c.expected[index].event);
            EXPECT_EQ(events[index].text, c.expected[index].text);
            EXPECT_EQ(events[index].length, c.expected[index].length);
        }
    }
}

TEST(InboundFramesTest, TheInboundLimitIsTheLargestPayloadKept) {
    struct Case {
        std::uint32_t length;
        InboundEvent event;
    };
    const Case cases[] = {
        {static_cast<std::uint32_t>(kInboundByteLimit), InboundEvent::Message},
        {static_cast<std::uint32_t>(kInboundByteLimit) + 1, InboundEvent::Discarded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<Expected> events =
            ReadAll(Frame(std::string(c.length, 'p')) + Frame("next"), kInboundByteLimit);
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].event, c.event);
        EXPECT_EQ(events[0].length, c.length);
        EXPECT_EQ(events[0].text.size(), c.event == InboundEvent::Message ? c.length + 1u : 0u);
        EXPECT_EQ(events[1].text, std::string("next\0", 5));
    }
}

TEST(InboundFramesTest, AFailingReadIsAHeaderFailure) {
    Pipe pipe;
    ASSERT_TRUE(pipe.Valid());
    // Reading the write end of a pipe fails (EBADF) rather than ending.
    EXPECT_EQ(ReadInboundFrame(pipe.WriteEnd(), kInboundByteLimit).event,
              InboundEvent::HeaderFailed);
}

// A browser may hand over one socket for both directions: the channel's non-blocking output is
// then its input too, and a frame that arrives in pieces must still be read whole.
TEST(InboundFramesTest, AnInputSharedWithTheBoundedOutputWaitsForTheRestOfAFrame) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const int host = ends[0];
    const int browser = ends[1];
    const int output = dup(host);
    ASSERT_GE(output, 0);
    ASSERT_TRUE(EnableBoundedWrites(output));
    const std::string first = Length(6) + "ab";
    ASSERT_EQ(write(browser, first.data(), first.size()), static_cast<ssize_t>(first.size()));

    InboundFrame frame;
    std::thread reader([&] { frame = ReadInboundFrame(host, kInboundByteLimit); });
    EXPECT_TRUE(WaitUntilDrained(host));
    ASSERT_EQ(write(browser, "cdef", 4), 4);
    reader.join();

    EXPECT_EQ(frame.event, InboundEvent::Message);
    EXPECT_EQ(frame.text, std::string("abcdef\0", 7));
    for (const int descriptor : {output, host, browser}) {
        close(descriptor);
    }
}

}  // namespace
}  // namespace nimbrel::browser
