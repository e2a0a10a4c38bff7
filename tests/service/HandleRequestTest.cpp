// The request path up to the handler, with a command table of the test's own: what a handler is
// given, when none runs, and what is logged instead.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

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

// One row that records the commands it is given and answers with their arguments.
struct RecordingTable {
    RecordingTable() {
        table["get-thing"] = [this](const Command& command) -> Answer {
            handled.push_back(command);
            return command.Arguments;
        };
    }

    CommandTable table;
    std::vector<Command> handled;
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
