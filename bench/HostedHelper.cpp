/*
 * Starts a helper binary as a child process whose stdin and stdout are pipes to this process, and
 * a thread that plays the browser extension on the other end. That thread reads each frame (a
 * four-byte little-endian length, then the payload) from the helper's output and writes back the
 * one prebuilt answer frame, counting what it saw. WaitListening polls for the socket path made
 * from this process's pid and the helper's pid. The destructor closes the helper's input, waits
 * for the helper to exit (killing it after the deadline), then joins the thread and cleans up.
 */
#include "HostedHelper.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

namespace nimbrel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The start deadline bounds WaitListening; the end deadline bounds how long the destructor waits
// before SIGKILL.
constexpr auto kStartDeadline = std::chrono::seconds(10);
constexpr auto kEndDeadline = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// Any origin makes a native-messaging host; the helper does not check it.
constexpr const char* kExtensionOrigin = "chrome-extension://bench/";

// Short reads are looped over; a return of 0 (end of stream) or an error gives false, possibly
// after part of the buffer was filled.
bool ReadExact(int fd, char* buffer, std::size_t count) {
    while (count > 0) {
        const ssize_t got = read(fd, buffer, count);
        if (got <= 0) {
            return false;
        }
        buffer += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + written, bytes.size() - written);
        if (put <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

// Length bytes go least significant first, so a 300-byte payload gets the prefix 0x2C 0x01 0x00
// 0x00.
std::string Frame(const std::string& payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    for (int shift = 0; shift < 32; shift += 8) {
        frame += static_cast<char>((length >> shift) & 0xFF);
    }
    return frame + payload;
}

// The child gets only these four environment entries, stderr on /dev/null, and the origin as its
// sole argument; -1 when posix_spawn fails.
pid_t Spawn(const std::string& binary, const std::string& home, const std::string& localRoot,
            int input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> environment = {
        "HOME=" + home, "NIMBREL_LOCAL_DOMAIN_ROOT=" + localRoot, "PATH=/usr/bin:/bin", "TZ=UTC"};
    // envp points into the strings of environment, which stay alive until posix_spawn has
    // returned.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = binary;
    std::string origin = kExtensionOrigin;
    char* argv[] = {program.data(), origin.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool EndedWithin(pid_t pid, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

}  // namespace

HostedHelper::HostedHelper(const std::string& binary, const std::string& home,
                           const std::string& localRoot, std::string answer, std::string expected)
    : _answerFrame(Frame(answer)), _expected(std::move(expected)) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; only the dup2 copies on stdin and
    // stdout survive exec.
    if (pipe2(input, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    _pid = Spawn(binary, home, localRoot, input[0], output[1]);
    // Closing the parent's copies of the child's ends leaves the helper as sole writer, so its
    // exit makes reads of _fromHelper see end of stream.
    close(input[0]);
    close(output[1]);
    _toHelper = input[1];
    _fromHelper = output[0];
    // On spawn failure the pipe ends are still stored for the destructor to close, but no socket
    // path is set and no thread starts.
    if (_pid < 0) {
        return;
    }
    _socketPath = "/tmp/nimbrel_helper_for_browser_" + std::to_string(getpid()) + "_helperPID_" +
                  std::to_string(_pid) + ".socket";
    _extension = std::thread([this] { PlayExtension(); });
}

HostedHelper::~HostedHelper() {
    if (_toHelper >= 0) {
        close(_toHelper);
    }
    // A true result from EndedWithin has already reaped the child; otherwise the kill and blocking
    // waitpid reap it.
    if (_pid > 0 && !EndedWithin(_pid, kEndDeadline)) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    // Joined only after the helper is gone, because the thread returns once its reads hit end of
    // stream.
    if (_extension.joinable()) {
        _extension.join();
    }
    if (_fromHelper >= 0) {
        close(_fromHelper);
    }
    if (!_socketPath.empty()) {
        unlink(_socketPath.c_str());
    }
}

bool HostedHelper::WaitListening() const {
    if (_pid < 0) {
        return false;
    }
    const auto deadline = Clock::now() + kStartDeadline;
    while (Clock::now() < deadline) {
        struct stat status {};
        // A file at the path that is not a socket does not count as listening.
        if (stat(_socketPath.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

// Ends when the helper's output ends, that is, when the helper has ended.
void HostedHelper::PlayExtension() {
    std::string envelope;
    char header[4];
    while (ReadExact(_fromHelper, header, sizeof header)) {
        std::uint32_t length = 0;
        // Mirrors Frame: bytes 0x2C 0x01 0x00 0x00 give 300.
        for (int i = 3; i >= 0; --i) {
            length = (length << 8) | static_cast<unsigned char>(header[i]);
        }
        envelope.resize(length);
        if (!ReadExact(_fromHelper, envelope.data(), length)) {
            return;
        }
        // Counted before the answer leaves: once the agent has its answer, the count includes it.
        if (!_expected.empty() && envelope.find(_expected) == std::string::npos) {
            ++_unexpected;
        }
        ++_envelopes;
        // Every envelope gets the same answer, whatever it contained.
        if (!WriteAll(_toHelper, _answerFrame)) {
            return;
        }
    }
}

}  // namespace nimbrel::bench
