#include "service/SocketServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/DispatchClosures.h"
#include "port/Dispatch.h"
#include "support/LogCapture.h"
#include "support/ReadToEnd.h"
#include "support/TempDir.h"

namespace nimbrel::service {
namespace {

using nimbrel::testing::ReadToEnd;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kBacklog = 64;

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// One listener served by the main loop for the whole test binary: dispatch_main never returns, and
// the accept source, like the helper's, is never released.
class Listener {
  public:
    static Listener& Instance() {
        static Listener& listener = *new Listener();
        return listener;
    }

    int Connect() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(_path);
        EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        return fd;
    }

  private:
    // The folder goes when the process ends; the listener and its thread never do.
    static testing::TempDir& Directory() {
        static testing::TempDir directory;
        return directory;
    }

    Listener() : _path(Directory().Join("server.socket")) {
        _listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(_path);
        EXPECT_EQ(bind(_listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_TRUE(StartAccepting(_listening));
        EXPECT_EQ(listen(_listening, kBacklog), 0);
        std::thread([] { dispatch_main(); }).detach();
    }

    std::string _path;
    int _listening = -1;
};

std::string ParentPidAnswer() {
    return "1,get-parent-pid," + std::to_string(getppid());
}

void SendParentPidRequest(int fd) {
    const std::string request = "1,get-parent-pid";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
}

// Connections that pile up while the main loop is busy are all taken in one wake-up, and reaching
// the end of the pending ones is not an accept failure. The listening socket blocks, and the main
// thread, which also runs the main queue's other work, must never be left waiting in accept.
TEST(SocketServerTest, ABurstOfPendingConnectionsIsServedWithoutAnAcceptMessage) {
    testing::LogCapture log(logging::Severity::Debug);
    Listener& listener = Listener::Instance();
    std::binary_semaphore release(0);
    std::binary_semaphore holding(0);
    platform::DispatchAsync(dispatch_get_main_queue(), [&] {
        holding.release();
        release.acquire();
    });
    holding.acquire();
    std::vector<int> clients;
    for (int i = 0; i < kBacklog / 2; ++i) {
        clients.push_back(listener.Connect());
        SendParentPidRequest(clients.back());
    }
    release.release();
    for (int fd : clients) {
        EXPECT_EQ(ReadToEnd(fd), ParentPidAnswer());
        close(fd);
    }
    EXPECT_THAT(log.NewMessages(), Not(Contains(HasSubstr("Failed to establish connection"))));
    std::binary_semaphore mainQueueRan(0);
    platform::DispatchAsync(dispatch_get_main_queue(), [&] { mainQueueRan.release(); });
    EXPECT_TRUE(mainQueueRan.try_acquire_for(std::chrono::seconds(10)));
}

void ExpectParentPidAnswer(const Listener& listener) {
    const int client = listener.Connect();
    SendParentPidRequest(client);
    EXPECT_EQ(ReadToEnd(client), ParentPidAnswer());
    close(client);
}

std::vector<std::string> AcceptHandlerWakeUps(const std::vector<std::string>& messages) {
    std::vector<std::string> wakeUps;
    for (const std::string& message : messages) {
        if (message == "DEBUG,main_block_invoke,Received request...") {
            wakeUps.push_back(message);
        }
    }
    return wakeUps;
}

// After its connection a runner waits for the next one itself: a client that sends request after
// request is served without the main thread's accept handler, whose every wake-up is logged.
TEST(SocketServerTest, RequestAfterRequestIsServedWithoutTheAcceptHandler) {
    testing::LogCapture log(logging::Severity::Debug);
    Listener& listener = Listener::Instance();
    ExpectParentPidAnswer(listener);
    log.Clear();
    for (int i = 0; i < 20; ++i) {
        ExpectParentPidAnswer(listener);
    }
    EXPECT_THAT(AcceptHandlerWakeUps(log.NewMessages()), ::testing::IsEmpty());
}

// The accepted connection blocks on its reads (up to the receive limit) even though the listening
// socket does not, and a silent peer holds only its own connection, also when it is the one that
// a waiting runner accepts: that runner hands accepting back to the accept source before it reads.
TEST(SocketServerTest, ASilentPeerIsClosedAfterTheReceiveLimitAndDelaysNoOne) {
    Listener& listener = Listener::Instance();
    ExpectParentPidAnswer(listener);
    const auto started = std::chrono::steady_clock::now();
    const int silent = listener.Connect();

    ExpectParentPidAnswer(listener);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    EXPECT_EQ(ReadToEnd(silent), "");
    const auto closedAfter = std::chrono::steady_clock::now() - started;
    EXPECT_GE(closedAfter, std::chrono::milliseconds(950));
    EXPECT_LT(closedAfter, std::chrono::seconds(10));
    close(silent);
}

}  // namespace
}  // namespace nimbrel::service
