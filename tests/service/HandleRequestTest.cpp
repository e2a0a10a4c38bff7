// The request path up to the handler, with a command table of the test's own: what a handler is
// given, when none runs, and what is logged instead.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "CountedWaitNotice.h"
#include "service/RequestProtocol.h"
#include "support/LogCapture.h"

namespace nimbrel::service {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The client's request, written whole and followed by the end of its side, as the agent does.
class Connection {
  public:
    explicit Connection(const std::string& request) {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, _fds), 0);
        EXPECT_EQ(write(_fds[0], request.data(), request.size()),
                  static_cast<ssize_t>(request.size()));
        shutdown(_fds[0], SHUT_WR);
    }
    ~Connection() {
        close(_fds[0]);
        close(_fds[1]);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int HelperSide() const { return _fds[1]; }

  private:
    int _fds[2] = {-1, -1};
};

// Rows that record the commands they are given and answer with their arguments: "get-thing" may
// wait, "get-quick" answers at once. Each records how often the server had been told before it ran.
struct RecordingTable {
    explicit RecordingTable(const CountedWaitNotice* notice = nullptr) {
        auto record = [this, notice](const Command& command) -> Answer {
            handled.push_back(command);
            toldBeforeRunning.push_back(notice != nullptr ? notice->told : 0);
            return command.Arguments;
        };
        table["get-thing"] = record;
        table["get-quick"] = CommandEntry(record, CommandPace::NeverWaits);
    }

    CommandTable table;
    std::vector<Command> handled;
    std::vector<int> toldBeforeRunning;
};

const std::string kWarning = "WARN,HandleRequest,";
const std::string kEmpty = kWarning + "Got empty command. Returning early.";

struct Case {
    const char* label;
    std::string request;
    bool handled;  // a HandledRequest comes back
    std::optional<std::vector<std::string>> answer;
    std::vector<std::string> messages;  // of HandleRequest and ParseCommandString
};

const Case kCases[] = {
    {"a known name runs its handler with the arguments",
     "1,get-thing,a,,b\n",
     true,
     {{"a", "", "b"}},
     {}},
    {"the name is compared byte for byte",
     "1,GET-THING,a",
     true,
     std::nullopt,
     {kWarning + "Dropping unknown command \"GET-THING\", version 1"}},
    {"an empty name",
     "1,,get-thing",
     true,
     std::nullopt,
     {kWarning + "Dropping unknown command \"\", version 1"}},
    {"another version runs nothing",
     "2,get-thing,a",
     true,
     std::nullopt,
     {kWarning + "This helper only supports version 1 commands. Received version: 2"}},
    {"the peer closes without writing",
     "",
     false,
     std::nullopt,
     {"WARN,ParseCommandString,Received invalid command. Command must include at least a version "
      "and a command name.",
      kEmpty}},
    {"a version that is no number",
     "x,get-thing",
     false,
     std::nullopt,
     {"WARN,ParseCommandString,Unable to extract protocol version from command string "
      "\"x,get-thing\". Exception received: stoi",
      kEmpty}},
    {"the one read takes 255 bytes",
     "1,get-thing," + std::string(243, 'v') + "," + std::string(44, 'w'),
     true,
     {{std::string(243, 'v')}},
     {}},
};

TEST(HandleRequestTest, OnlyAVersionOneCommandOfTheTableRunsItsHandler) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        RecordingTable commands;
        Connection connection(c.request);
        testing::LogCapture log(logging::Severity::Info);
        std::optional<HandledRequest> handled =
            HandleRequest(connection.HelperSide(), commands.table);
        ASSERT_EQ(handled.has_value(), c.handled);
        EXPECT_THAT(log.NewMessages(), ElementsAreArray(c.messages));
        if (!handled) {
            EXPECT_THAT(commands.handled, IsEmpty());
            continue;
        }
        EXPECT_EQ(handled->answer, c.answer);
        EXPECT_EQ(commands.handled.size(), c.answer ? 1u : 0u);
    }
}

// The server lets others be accepted only when this connection may keep its thread: before a
// command that may wait runs, never for one that answers at once nor when no command runs.
TEST(HandleRequestTest, TheServerIsToldBeforeACommandThatMayWait) {
    struct NoticeCase {
        const char* request;
        bool told;
    };
    const NoticeCase cases[] = {
        {"1,get-thing,a", true}, {"1,get-quick,a", false}, {"1,GET-THING", false},
        {"2,get-thing", false},  {"x,get-thing", false},   {"", false},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.request);
        CountedWaitNotice notice;
        RecordingTable commands(&notice);
        Connection connection(c.request);
        testing::LogCapture log(logging::Severity::Info);
        HandleRequest(connection.HelperSide(), commands.table, notice.Notice());
        EXPECT_EQ(notice.told, c.told ? 1 : 0);
        for (int toldBefore : commands.toldBeforeRunning) {
            EXPECT_EQ(toldBefore, notice.told) << "told after the command ran";
        }
    }
}

// A request that has not arrived makes the read wait: the server is told first. Here the client
// writes its request only once the server has been told, so a read that did not tell would fail
// after the receive limit instead.
TEST(HandleRequestTest, TheServerIsToldBeforeTheReadWaitsForTheRequest) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    struct Client {
        int fd;
        int told = 0;
    } client{fds[0]};
    const WaitNotice writeWhenTold{[](void* context) {
                                       auto& c = *static_cast<Client*>(context);
                                       if (++c.told == 1) {
                                           const std::string request = "1,get-quick,late";
                                           EXPECT_EQ(write(c.fd, request.data(), request.size()),
                                                     static_cast<ssize_t>(request.size()));
                                       }
                                   },
                                   &client};
    RecordingTable commands;
    std::optional<HandledRequest> handled = HandleRequest(fds[1], commands.table, writeWhenTold);
    EXPECT_EQ(client.told, 1);
    ASSERT_TRUE(handled.has_value());
    EXPECT_EQ(handled->answer, (std::vector<std::string>{"late"}));
    close(fds[0]);
    close(fds[1]);
}

TEST(HandleRequestTest, AFailedReadRunsNothing) {
    RecordingTable commands;
    testing::LogCapture log;
    EXPECT_EQ(HandleRequest(-1, commands.table), std::nullopt);
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("ERROR,HandleRequest,Could not read command from socket. System "
                            "error: Bad file descriptor (9)"));
    EXPECT_THAT(commands.handled, IsEmpty());
}

}  // namespace
}  // namespace nimbrel::service
