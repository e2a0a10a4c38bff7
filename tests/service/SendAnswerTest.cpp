#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "CountedWaitNotice.h"
#include "port/Socket.h"
#include "service/RequestProtocol.h"
#include "support/LogCapture.h"
#include "support/ReadToEnd.h"

namespace nimbrel::service {
namespace {

using nimbrel::testing::ReadToEnd;
using ::testing::ElementsAre;

// A connected pair whose sending side has a small buffer, so that a large answer takes many writes.
// The answers stay a few hundred KiB: formatting them counts into the measured time, and the
// sanitizer builds are unoptimised.
struct SocketPair {
    SocketPair() {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        timeval limit{1, 0};
        setsockopt(fds[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

HandledRequest LargeAnswer(std::size_t size) {
    return {Command{1, "get-webapp", {"x"}}, std::vector<std::string>{std::string(size, 'v')}};
}

TEST(SendAnswerTest, AnAnswerLargerThanOneWriteArrivesWhole) {
    testing::LogCapture log(logging::Severity::Debug);
    SocketPair pair;
    const HandledRequest request = LargeAnswer(128 << 10);
    std::string received;
    std::thread reader([&] { received = ReadToEnd(pair.fds[1]); });
    CountedWaitNotice notice;
    SendAnswer(pair.fds[0], request, notice.Notice());
    shutdown(pair.fds[0], SHUT_WR);
    reader.join();
    EXPECT_EQ(received, "1,get-webapp," + std::string(128 << 10, 'v'));
    EXPECT_EQ(notice.told, 1) << "the server must be told before the write waits for the reader";
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("DEBUG,SendAnswer,Successfully wrote " +
                            std::to_string(received.size()) + " bytes to socket."));
}

TEST(SendAnswerTest, APeerThatDoesNotReadCostsTheSendLimitInTotal) {
    testing::LogCapture log;
    SocketPair pair;
    auto started = std::chrono::steady_clock::now();
    SendAnswer(pair.fds[0], LargeAnswer(256 << 10));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("WARN,SendAnswer,Unable to write answer to socket: Resource "
                            "temporarily unavailable (11)"));
}

// The bytes the agent reads: version and name as received, then the values, each comma inside a
// value replaced and nothing else escaped; an answer that fits the socket is written without
// telling the server of a wait.
TEST(SendAnswerTest, TheAnswerIsVersionNameAndValuesWithTheirCommasReplaced) {
    struct AnswerCase {
        Command command;
        std::vector<std::string> values;
        std::string text;
    };
    const std::string nulAndLineFeed("a\0b\nc", 5);
    const AnswerCase cases[] = {
        {{1, "get-parent-pid", {}}, {"812"}, "1,get-parent-pid,812"},
        {{1, "get-fgapp", {}}, {"Term", "77", "a, b"}, "1,get-fgapp,Term,77,a###NB_DELIMITER### b"},
        {{1, "get-x", {}}, {}, "1,get-x,"},
        {{1, "get-x", {}}, {""}, "1,get-x,"},
        {{1, "get-x", {}}, {"", ""}, "1,get-x,,"},
        {{1, "get-x", {}},
         {",,x,"},
         "1,get-x,###NB_DELIMITER######NB_DELIMITER###x###NB_DELIMITER###"},
        {{1, "get-x", {}}, {"###NB_DELIMITER###"}, "1,get-x,###NB_DELIMITER###"},
        {{1, "get-x", {}}, {nulAndLineFeed}, "1,get-x," + nulAndLineFeed},
        {{-7, " odd name", {"ignored"}}, {"\xc3\xa9\"q\""}, "-7, odd name,\xc3\xa9\"q\""},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.text);
        SocketPair pair;
        CountedWaitNotice notice;
        SendAnswer(pair.fds[0], HandledRequest{c.command, c.values}, notice.Notice());
        shutdown(pair.fds[0], SHUT_WR);
        EXPECT_EQ(ReadToEnd(pair.fds[1]), c.text);
        EXPECT_EQ(notice.told, 0);
    }
}

TEST(SendAnswerTest, NothingIsWrittenForAnAbsentAnswer) {
    testing::LogCapture log;
    SocketPair pair;
    SendAnswer(pair.fds[0], HandledRequest{Command{1, "get-fgapp", {}}, std::nullopt});
    shutdown(pair.fds[0], SHUT_WR);
    EXPECT_EQ(ReadToEnd(pair.fds[1]), "");
    EXPECT_TRUE(log.NewMessages().empty());
}

}  // namespace
}  // namespace nimbrel::service
