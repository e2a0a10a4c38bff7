#include "service/SocketServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstring>
#include <fstream>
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
constexpr std::size_t kAnswerNoSocketHolds = 4 << 20;

// The helper's commands and two of the test's own: "wait-for-release" may wait and does, until the
// test releases it; "large-at-once" answers at once with more than a socket holds, so its write
// waits for a peer that reads.
struct TestCommands {
    TestCommands() : table(ServiceCommands()) {
        table["wait-for-release"] = [this](const Command&) -> Answer {
            const bool released = release.try_acquire_for(std::chrono::seconds(10));
            return std::vector<std::string>{released ? "released" : "never released"};
        };
        table["large-at-once"] = CommandEntry(
            [](const Command&) -> Answer {
                return std::vector<std::string>{std::string(kAnswerNoSocketHolds, 'v')};
            },
            CommandPace::NeverWaits);
    }

    CommandTable table;
    std::counting_semaphore<> release{0};
};

TestCommands& Commands() {
    static TestCommands& commands = *new TestCommands();
    return commands;
}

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
        EXPECT_TRUE(StartAccepting(_listening, Commands().table));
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

// Whether a thread of this process is in accept: a runner that waits for the next connection. One
// that connects after this is accepted by a runner whose accept had to wait, the runner that keeps
// the accept source suspended while it serves a connection that cannot make it wait.
bool ARunnerWaitsInAccept() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    bool waits = false;
    while (dirent* task = readdir(tasks)) {
        std::ifstream syscall(std::string("/proc/self/task/") + task->d_name + "/syscall");
        long number = -1;
        if (syscall >> number && (number == SYS_accept4 || number == SYS_accept)) {
            waits = true;
        }
    }
    closedir(tasks);
    return waits;
}

void WaitUntilARunnerWaitsInAccept() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ARunnerWaitsInAccept()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no runner waits in accept";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ExpectParentPidAnswer(const Listener& listener) {
    const int client = listener.Connect();
    SendParentPidRequest(client);
    EXPECT_EQ(ReadToEnd(client), ParentPidAnswer());
    close(client);
}

// A connection that a runner takes after waiting for it in accept: the runner that keeps the accept
// source suspended while it serves a connection that cannot make it wait. Writes the request
// unless it is empty.
int ConnectToAWaitingRunner(const Listener& listener, const std::string& request) {
    ExpectParentPidAnswer(listener);
    WaitUntilARunnerWaitsInAccept();
    const int fd = listener.Connect();
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    return fd;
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

// A silent peer holds only its own connection, for the receive limit, also when it is the one that
// a waiting runner accepts: that runner hands accepting back to the accept source before its read
// waits.
TEST(SocketServerTest, ASilentPeerIsClosedAfterTheReceiveLimitAndDelaysNoOne) {
    Listener& listener = Listener::Instance();
    const int silent = ConnectToAWaitingRunner(listener, "");
    const auto started = std::chrono::steady_clock::now();

    ExpectParentPidAnswer(listener);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    EXPECT_EQ(ReadToEnd(silent), "");
    const auto closedAfter = std::chrono::steady_clock::now() - started;
    EXPECT_GE(closedAfter, std::chrono::milliseconds(950));
    EXPECT_LT(closedAfter, std::chrono::seconds(10));
    close(silent);
}

// A command that may wait runs only once its runner has let others be accepted, also when the
// runner that accepted it kept the accept source suspended.
TEST(SocketServerTest, ACommandThatMayWaitDelaysNoOne) {
    Listener& listener = Listener::Instance();
    const int waiting = ConnectToAWaitingRunner(listener, "1,wait-for-release");

    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ExpectParentPidAnswer(listener);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    Commands().release.release();
    EXPECT_EQ(ReadToEnd(waiting), "1,wait-for-release,released");
    close(waiting);
}

// A command that answers at once can still wait, in its write, for a peer that does not read: the
// runner lets others be accepted before the write waits, and gives up after the send limit.
TEST(SocketServerTest, APeerThatDoesNotReadItsAnswerDelaysNoOne) {
    Listener& listener = Listener::Instance();
    const int notReading = ConnectToAWaitingRunner(listener, "1,large-at-once");
    const auto started = std::chrono::steady_clock::now();

    ExpectParentPidAnswer(listener);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));

    // The end of the stream shows before the peer has read anything: the runner gave up.
    pollfd ended{notReading, POLLRDHUP, 0};
    ASSERT_EQ(poll(&ended, 1, 10'000), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
    EXPECT_LT(ReadToEnd(notReading).size(), kAnswerNoSocketHolds);
    close(notReading);
}

}  // namespace
}  // namespace nimbrel::service
