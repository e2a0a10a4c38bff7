#include "logging/LogRotationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <thread>
#include "logging/LogFiles.h"

namespace nimbrel::logging {

namespace {

// A rotation takes a rename, a file creation and a look at the folder: a few milliseconds.
constexpr std::chrono::milliseconds kPollInterval{1};

}  // namespace

std::string RotationLockPathFor(const std::string& logFilePath) {
    return logFilePath + ".lock";
}

RotationLock::RotationLock(const std::string& logFilePath, std::chrono::milliseconds patience) {
    // Read-only is enough for flock, and lets a user lock a lock file that another user made.
    _fd = ::open(RotationLockPathFor(logFilePath).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC,
                 kDefaultFileMode);
    if (_fd < 0) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            _busy = true;
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

RotationLock::~RotationLock() {
    if (_fd >= 0) {
        ::close(_fd);  // releases the lock
    }
}

}  // namespace nimbrel::logging
