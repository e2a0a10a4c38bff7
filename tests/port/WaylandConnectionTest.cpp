/*
 * Tests how WaylandConnection fails against peers that are not working compositors. A listening
 * Unix socket in a temporary folder receives the client's connection, and each case decides what
 * the peer does: it never accepts, it accepts and closes at once, or it accepts and sends a
 * wl_display.error event. Roundtrip must then fail within its deadline, with a message naming the
 * socket path and the reason. The connection must also count as closed afterwards and refuse a
 * second roundtrip. A path with nothing listening must make Open itself fail and report the errno
 * text.
 */
#include "WaylandConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "UniqueFd.h"
#include "support/TempDir.h"

namespace nimbrel::port {
namespace {

using Clock = WaylandConnection::Clock;
using nimbrel::testing::TempDir;

// A socket where a compositor's would be, and whatever the test makes of the peer behind it.
class FakeCompositorSocket {
  public:
    // Each instance gets its own TempDir, so its socket path is fresh. The path is copied into the
    // zero-filled address without a terminator, so it must be shorter than sun_path.
    FakeCompositorSocket() : _path(_folder.Join("wayland-fake")) {
        _listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, _path.data(), _path.size());
        // Once listen succeeds, the kernel completes a client's connect into the backlog of 4 even
        // before Accept runs. This is how the "never answers" case gets a connection that nobody
        // reads.
        bool listening =
            _listener.Valid() &&
            bind(_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(_listener.Get(), 4) == 0;
        EXPECT_TRUE(listening) << std::strerror(errno);
    }

    const std::string& Path() const { return _path; }

    // The peer of the connection waiting in the backlog.
    UniqueFd Accept() { return UniqueFd(accept4(_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC)); }

  private:
    TempDir _folder;
    std::string _path;
    UniqueFd _listener;
};

// Appends the word in host byte order, which is the byte order of the Wayland wire format.
void Put(std::string& bytes, std::uint32_t word) {
    bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
}

// wl_display.error (object 1, event 0) naming an object of the client's, with a code and a
// message.
std::string DisplayErrorEvent(std::uint32_t object, std::uint32_t code,
                              const std::string& message) {
    // A string argument carries its terminating NUL and is padded to a multiple of 4. For example,
    // "no, thanks" is 10 bytes, becomes 11 with the NUL, and is padded to 12.
    std::string text = message + '\0';
    text.resize((text.size() + 3) / 4 * 4, '\0');
    std::string body;
    Put(body, object);
    Put(body, code);
    // The length field counts the NUL but not the padding.
    Put(body, static_cast<std::uint32_t>(message.size() + 1));
    body += text;
    std::string event;
    // The header word holds the sender, object 1 (wl_display).
    Put(event, 1);
    // The second header word puts the message size in its upper 16 bits and opcode 0 in its lower
    // 16 bits. For "no, thanks" the body is 4+4+4+12 = 24 bytes, so the size is 32.
    Put(event, static_cast<std::uint32_t>((8 + body.size()) << 16));
    return event + body;
}

TEST(WaylandConnectionTest, APeerThatIsNoWorkingCompositorEndsTheRoundtripWithItsReason) {
    struct Case {
        const char* label;
        // What the peer does once the client's connection waits; it keeps what it returns open.
        std::function<UniqueFd(FakeCompositorSocket&)> peer;
        std::string reason;  // after the socket's path
        bool waitsForTheDeadline;
    };
    const Case cases[] = {
        {"never answers", [](FakeCompositorSocket&) { return UniqueFd(); },
         " did not answer within 1000 ms", true},
        {"hangs up", [](FakeCompositorSocket& socket) { return socket.Accept(), UniqueFd(); },
         " ended the connection", false},
        {"reports an error",
         [](FakeCompositorSocket& socket) {
             UniqueFd peer = socket.Accept();
             // Object 2 is the first the client makes: the roundtrip's callback.
             std::string event = DisplayErrorEvent(2, 7, "no, thanks");
             // The whole event goes out in one write, before the client's roundtrip starts.
             EXPECT_EQ(write(peer.Get(), event.data(), event.size()),
                       static_cast<ssize_t>(event.size()));
             // The peer is returned so it stays open. If it were closed here, the case would turn
             // into the hang-up case.
             return peer;
         },
         " reported protocol error 7 on wl_callback 2", false},
    };
    constexpr auto kBound = std::chrono::milliseconds(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeCompositorSocket socket;
        std::string failure;
        // Open is expected to succeed in every case, because the connection completes in the
        // listener's backlog whatever the peer later does.
        auto connection = WaylandConnection::Open(socket.Path(), Clock::now() + kBound, failure);
        ASSERT_TRUE(connection) << failure;
        // The peer acts only after Open, so there is a connection waiting for Accept to take.
        UniqueFd peer = c.peer(socket);
        auto started = Clock::now();
        EXPECT_FALSE(connection->Roundtrip(started + kBound, failure));
        auto took = Clock::now() - started;
        EXPECT_EQ(failure, "The Wayland compositor at " + socket.Path() + c.reason);
        // Every case must end within the bound plus 200 ms of slack.
        EXPECT_LT(took, kBound + std::chrono::milliseconds(200));
        // Only the silent peer must make the client use up the whole bound. The others give a
        // reason sooner.
        if (c.waitsForTheDeadline) {
            EXPECT_GE(took, kBound);
        }
        // After the failure the connection must count as closed, and any later roundtrip must fail
        // too.
        EXPECT_FALSE(connection->StillOpen());
        EXPECT_FALSE(connection->Roundtrip(Clock::now() + kBound, failure));
    }
}

TEST(WaylandConnectionTest, NoListenerMeansNoConnectionAndSaysWhy) {
    TempDir folder;
    std::string path = folder.Join("wayland-none");
    std::string failure;
    EXPECT_FALSE(WaylandConnection::Open(path, Clock::now() + std::chrono::seconds(1), failure));
    // The reason ends with the strerror text for ENOENT, because the path was never created.
    EXPECT_EQ(failure, "No Wayland compositor at " + path + ": No such file or directory");
}

}  // namespace
}  // namespace nimbrel::port
