// A connection to a compositor's IPC socket, and the process's kept one, against a compositor of
// our own that answers, ends or falls silent in the ways a peer process can.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SwayIpcConnection.h"
#include "SwayIpcFraming.h"
#include "SwaySession.h"
#include "UniqueFd.h"
#include "support/TempDir.h"

namespace {

using nimbrel::port::SwayIpcConnection;
using nimbrel::port::UniqueFd;
using Clock = std::chrono::steady_clock;

// Open and each request get this deadline, counted from their start.
constexpr auto kShortBound = std::chrono::milliseconds(200);
// Scheduling on a busy machine, not the code under test, may add this much.
constexpr auto kSlack = std::chrono::milliseconds(500);

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed client into an error instead of SIGPIPE; on an
        // error or zero, the rest of the bytes is dropped without a report.
        ssize_t written = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written <= 0) {
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

// The whole request: its header and payload.
void ReadRequest(int fd) {
    char header[nimbrel::port::kSwayIpcHeaderBytes];
    // MSG_WAITALL waits for the full header; a failed ASSERT here returns only from this helper.
    ASSERT_EQ(recv(fd, header, sizeof header, MSG_WAITALL), static_cast<ssize_t>(sizeof header));
    std::uint32_t length = 0;
    // The payload length is the four bytes right after the mark, in host byte order.
    std::memcpy(&length, header + nimbrel::port::kSwayIpcMagic.size(), sizeof length);
    std::string payload(length, '\0');
    // The payload is read and dropped, so a second request on the same connection starts at its
    // header.
    if (length > 0) {
        ASSERT_EQ(recv(fd, payload.data(), length, MSG_WAITALL), static_cast<ssize_t>(length));
    }
}

// Until the client closes its end.
void WaitForClientEnd(int fd) {
    char byte;
    // Holding the connection open until recv gives 0 or an error keeps the compositor from ending
    // it before the client does.
    while (recv(fd, &byte, 1, 0) > 0) {
    }
}

// A compositor's IPC socket in a folder of its own; the connections it accepts are served, one
// after the other, by the behaviours given.
class FakeCompositorIpc {
  public:
    using Behaviour = std::function<void(int fd)>;

    // The listener is bound and listening before the thread starts, so a client can connect at
    // once. The thread accepts one connection per behaviour, in order, and closes each one when
    // its behaviour returns.
    explicit FakeCompositorIpc(std::vector<Behaviour> behaviours)
        : _path(_folder.Join("ipc.sock")) {
        _listener = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, _path.c_str(), _path.size() + 1);
        EXPECT_EQ(bind(_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(_listener.Get(), 8), 0);
        _thread = std::thread([this, behaviours = std::move(behaviours)] {
            for (const Behaviour& behaviour : behaviours) {
                UniqueFd connection(accept4(_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                // After the destructor's shutdown, accept fails, which ends the thread even with
                // behaviours left.
                if (!connection.Valid()) {
                    return;
                }
                behaviour(connection.Get());
            }
        });
    }
    ~FakeCompositorIpc() {
        // The shutdown wakes a thread blocked in accept; a thread inside a behaviour that waits
        // for the client's end is joined only after the client closes, so a client must close
        // before the compositor is destroyed.
        shutdown(_listener.Get(), SHUT_RDWR);
        _thread.join();
    }

    const std::string& Path() const { return _path; }

  private:
    // Members are built in declaration order, so _folder exists before _path is joined from it.
    nimbrel::testing::TempDir _folder;
    std::string _path;
    UniqueFd _listener;
    std::thread _thread;
};

// Type 4 is the request type that the failure texts name, so another type makes a mismatched
// reply.
FakeCompositorIpc::Behaviour Answer(std::string reply, std::uint32_t type = 4) {
    return [reply, type](int fd) {
        ReadRequest(fd);
        WriteAll(fd, nimbrel::port::EncodeSwayIpcMessage(type, reply));
        WaitForClientEnd(fd);
    };
}

// With thenEnd, the connection closes as the behaviour returns, right after the bytes; otherwise
// it stays open and silent until the client closes.
FakeCompositorIpc::Behaviour Send(std::string bytes, bool thenEnd) {
    return [bytes, thenEnd](int fd) {
        ReadRequest(fd);
        WriteAll(fd, bytes);
        if (!thenEnd) {
            WaitForClientEnd(fd);
        }
    };
}

// Encodes length spaces and keeps only the header, which promises a payload that is never sent.
std::string HeaderOf(std::uint32_t length, std::uint32_t type) {
    return nimbrel::port::EncodeSwayIpcMessage(type, std::string(length, ' '))
        .substr(0, nimbrel::port::kSwayIpcHeaderBytes);
}

TEST(SwayIpcConnectionTest, TheReplyOrWhyThereIsNoneWithinTheDeadline) {
    const std::uint32_t limit = nimbrel::port::kSwayIpcReplyLimit;
    std::string big(300 * 1024, 'x');
    struct Case {
        const char* label;
        FakeCompositorIpc::Behaviour behaviour;
        std::optional<std::string> reply;
        std::string failure;  // with %s for the socket's path
    };
    // Each case serves one connection. A length past the limit is refused from the header alone,
    // while a header exactly at the limit waits for its payload until the deadline. A cut header
    // or payload followed by the end reports the end, and silence at any point reports the wait.
    const Case cases[] = {
        {"a reply", Answer(R"({"type":"root"})"), R"({"type":"root"})", ""},
        {"a reply larger than a socket's buffer", Answer(big), big, ""},
        {"an empty reply", Answer(""), "", ""},
        {"a reply of another type", Answer("{}", 7), std::nullopt,
         "The compositor's IPC socket %s answered a reply of type 7 to a message of type 4"},
        {"a length past the limit", Send(HeaderOf(limit + 1, 4), false), std::nullopt,
         "The compositor's IPC socket %s answered a message of " + std::to_string(limit + 1) +
             " bytes, more than the " + std::to_string(limit) + " taken"},
        {"no mark", Send("garbage-and-more", false), std::nullopt,
         "The compositor's IPC socket %s answered a message without the i3-ipc mark"},
        {"the end instead of a reply", Send("", true), std::nullopt,
         "The compositor ended the IPC connection at %s"},
        {"the end inside the header", Send(HeaderOf(10, 4).substr(0, 9), true), std::nullopt,
         "The compositor ended the IPC connection at %s"},
        {"the end inside the payload", Send(HeaderOf(10, 4) + "{\"a\"", true), std::nullopt,
         "The compositor ended the IPC connection at %s"},
        {"silence", Send("", false), std::nullopt,
         "The compositor's IPC socket %s did not answer within 1000 ms"},
        {"silence inside the payload", Send(HeaderOf(10, 4) + "{\"a\"", false), std::nullopt,
         "The compositor's IPC socket %s did not answer within 1000 ms"},
        {"a length that never comes", Send(HeaderOf(limit, 4), false), std::nullopt,
         "The compositor's IPC socket %s did not answer within 1000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeCompositorIpc compositor({c.behaviour});
        std::string failure;
        auto start = Clock::now();
        auto deadline = start + kShortBound;
        // Every compositor listens, so Open succeeds in each case and only Ask meets the
        // behaviour.
        auto connection = SwayIpcConnection::Open(compositor.Path(), deadline, failure);
        ASSERT_NE(connection, nullptr) << failure;
        std::optional<std::string> reply =
            connection->Ask(nimbrel::port::kSwayIpcGetTree, "", deadline, failure);
        // Whatever the compositor does, the call returns by the deadline plus the slack.
        EXPECT_LT(Clock::now(), deadline + kSlack);
        EXPECT_EQ(reply, c.reply);
        if (!c.reply) {
            std::string expected = c.failure;
            // %s stands for the socket path, which changes with each temporary folder.
            expected.replace(expected.find("%s"), 2, compositor.Path());
            EXPECT_EQ(failure, expected);
        }
    }
}

TEST(SwayIpcConnectionTest, NoSocketMeansNoConnectionAndSaysWhy) {
    nimbrel::testing::TempDir folder;
    std::string failure;
    std::string path = folder.Join("sway-ipc.0.1.sock");
    EXPECT_EQ(SwayIpcConnection::Open(path, Clock::now() + kShortBound, failure), nullptr);
    // The text ends in the system's wording for ENOENT.
    EXPECT_EQ(failure, "No compositor IPC at " + path + ": No such file or directory");
}

TEST(SwaySessionTest, TheConnectionIsKeptAndReopenedOnceItFailed) {
    // Process() gives the one session of the process, so both tests share its kept connection and
    // end by letting it go.
    auto& session = nimbrel::port::SwaySession::Process();
    auto ask = [&session](const std::string& path, std::string& failure) {
        return session.Tree(path, Clock::now() + kShortBound, failure);
    };
    std::atomic<bool> ended = false;
    // Two replies on one socket show that the session keeps the connection between calls.
    auto twoReplies = [&ended](int fd) {
        for (const char* reply : {"first", "second"}) {
            ReadRequest(fd);
            WriteAll(fd, nimbrel::port::EncodeSwayIpcMessage(4, reply));
        }
        // The compositor ends the connection between two requests, as when it restarts.
        shutdown(fd, SHUT_RDWR);
        ended = true;
    };
    // The session meets these connections in order: the one with two replies, a silent one, and
    // one that answers.
    FakeCompositorIpc compositor({twoReplies, Send("", false), Answer("after silence")});
    std::string failure;
    EXPECT_EQ(ask(compositor.Path(), failure), "first");
    EXPECT_EQ(ask(compositor.Path(), failure), "second") << "on the same connection";
    auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waiting for ended makes sure the shutdown came before the third request, so the client meets
    // the end rather than a reply.
    while (!ended && Clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(ended);
    // The ended connection is seen before a request is sent on it. The next connection falls
    // silent once; the one after it answers.
    EXPECT_EQ(ask(compositor.Path(), failure), std::nullopt);
    EXPECT_EQ(failure, "The compositor's IPC socket " + compositor.Path() +
                           " did not answer within 1000 ms");
    // The silent connection was dropped when it failed, so this request opens the third
    // connection.
    EXPECT_EQ(ask(compositor.Path(), failure), "after silence");

    FakeCompositorIpc other({Answer("other")});
    EXPECT_EQ(ask(other.Path(), failure), "other") << "a new socket gets its own connection";
    // Asking where nobody listens lets go of the kept connection, which the compositors' ends
    // wait for.
    EXPECT_EQ(ask(other.Path() + ".gone", failure), std::nullopt);
}

TEST(SwaySessionTest, ARequestThatMeetsTheEndOfTheKeptConnectionIsAskedOnceMore) {
    auto& session = nimbrel::port::SwaySession::Process();
    auto ask = [&session](const std::string& path, std::string& failure) {
        return session.Tree(path, Clock::now() + kShortBound, failure);
    };
    // Reads the second request and returns without a reply, which closes the connection under it.
    auto oneReplyThenEndUnderTheNext = [](int fd) {
        ReadRequest(fd);
        WriteAll(fd, nimbrel::port::EncodeSwayIpcMessage(4, "first"));
        ReadRequest(fd);
    };
    FakeCompositorIpc compositor({oneReplyThenEndUnderTheNext, Answer("on a new connection")});
    std::string failure;
    EXPECT_EQ(ask(compositor.Path(), failure), "first");
    EXPECT_EQ(ask(compositor.Path(), failure), "on a new connection") << failure;
    FakeCompositorIpc other({Send("", true), Answer("later")});
    // A new connection that ends is the compositor's answer: not asked again.
    EXPECT_EQ(ask(other.Path(), failure), std::nullopt);
    EXPECT_EQ(failure, "The compositor ended the IPC connection at " + other.Path());
    // The ended connection was not kept, so this request opens the second connection of other.
    EXPECT_EQ(ask(other.Path(), failure), "later");
    // Nobody listens there, so the kept connection is let go, and other's second connection sees
    // the client's end.
    EXPECT_EQ(ask(other.Path() + ".gone", failure), std::nullopt);
}

}  // namespace
