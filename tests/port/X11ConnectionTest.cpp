/*
 * Tests X11 display parsing and the ways X11Connection::Open fails. ParseX11Display splits a name
 * into host, display and screen, and rejects names it cannot read. A listener that never answers
 * must make Open give up at the deadline. An ill-formed name, or a display with nothing listening,
 * must make Open fail at once with its own message.
 */
#include "X11Connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "UniqueFd.h"
#include "X11Socket.h"
#include "port/ScopedEnvironment.h"
#include "port/X11TestDisplays.h"

namespace nimbrel::port {
namespace {

using nimbrel::testing::ScopedEnvironment;

TEST(X11ConnectionTest, DisplayNamesAreTakenApart) {
    struct Case {
        const char* name;
        std::optional<X11DisplayAddress> expected;
    };
    // A missing screen reads as 0. A "tcp/" prefix is dropped from the host, while "unix" is kept
    // as the host.
    const Case cases[] = {
        {":1", X11DisplayAddress{"", 1, 0}},
        {":12.3", X11DisplayAddress{"", 12, 3}},
        {"unix:0.1", X11DisplayAddress{"unix", 0, 1}},
        {"remote.example:10.0", X11DisplayAddress{"remote.example", 10, 0}},
        {"tcp/remote.example:10", X11DisplayAddress{"remote.example", 10, 0}},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {":x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<X11DisplayAddress> address = ParseX11Display(c.name);
        ASSERT_EQ(address.has_value(), c.expected.has_value());
        if (address) {
            EXPECT_EQ(address->host, c.expected->host);
            EXPECT_EQ(address->display, c.expected->display);
            EXPECT_EQ(address->screen, c.expected->screen);
        }
    }
}

// A server that accepts connections (the kernel does that for it) but never answers, like a stopped
// X server. It listens on the abstract socket of a display number nobody uses.
class SilentServer {
  public:
    SilentServer() {
        // Starting at 4000 plus the pid modulo 1000 makes concurrent test processes likely to try
        // different numbers. The loop stops at the first number that binds, or after 5999.
        for (int display = 4000 + getpid() % 1000; display < 6000 && !_fd.Valid(); ++display) {
            UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // A leading NUL byte in sun_path, already there from the zeroed address, puts the name
            // in the Linux abstract namespace.
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            // Abstract names are delimited by length, not by a terminator, so the length is the
            // path offset plus the leading NUL plus the name.
            auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                listen(fd.Get(), 8) == 0) {
                // The listening socket is kept but never accepted from. The kernel still completes
                // clients' connects into the backlog of 8, so the client connects but gets no
                // setup reply.
                _fd = std::move(fd);
                _display = ":" + std::to_string(display);
            }
        }
    }
    const std::string& Display() const { return _display; }

  private:
    UniqueFd _fd;
    std::string _display;
};

TEST(X11ConnectionTest, AServerThatNeverAnswersIsGivenUpAtTheDeadline) {
    SilentServer server;
    // An empty display means no number between the start and 5999 could be bound.
    ASSERT_FALSE(server.Display().empty());
    ScopedEnvironment environment;
    // Gives the connection an authority file path with nothing behind it.
    environment.Set("XAUTHORITY", "/nonexistent");
    auto started = std::chrono::steady_clock::now();
    std::string failure;
    std::unique_ptr<X11Connection> connection =
        X11Connection::Open(server.Display(), started + std::chrono::milliseconds(200), failure);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(failure, X11NotAnsweringText(server.Display()));
    // Open must have waited the full 200 ms, but not far beyond it.
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(X11ConnectionTest, NoServerMeansNoConnectionAtOnceAndSaysWhy) {
    // The display is the first number from 6000 plus the pid modulo 1000 upward where neither an
    // abstract nor a filesystem socket accepts a connect.
    const std::string unused = nimbrel::testing::DisplayWithoutServer();
    struct Case {
        std::string display;
        std::string failure;
    };
    // "unix" followed by ":N" gives "unix:N", which names the same display through an explicit
    // unix host.
    const Case cases[] = {
        {"garbage", "DISPLAY=garbage does not name an X display"},
        {":x", "DISPLAY=:x does not name an X display"},
        {unused, "No X server at " + unused + ": Connection refused"},
        {"unix" + unused, "No X server at unix" + unused + ": Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display);
        auto started = std::chrono::steady_clock::now();
        std::string failure;
        EXPECT_EQ(X11Connection::Open(c.display, started + kX11ConversationBound, failure),
                  nullptr);
        EXPECT_EQ(failure, c.failure);
        // Each failure must come within 500 ms, however far off kX11ConversationBound puts the
        // deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
    }
}

}  // namespace
}  // namespace nimbrel::port
