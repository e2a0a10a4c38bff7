#include "logging/CallerIdentity.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

#include "port/Pthread.h"

namespace nimbrel::logging {

namespace {

#ifdef LOGIN_NAME_MAX
constexpr std::size_t kLoginNameSize = LOGIN_NAME_MAX + 1;
#else
constexpr std::size_t kLoginNameSize = 256;
#endif

bool IsShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS ||
           error == EAGAIN || error == EINTR;
}

bool DescriptorAvailable() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != EMFILE && errno != ENFILE;
    }
    ::close(fd);
    return true;
}

// getlogin_r rather than getlogin: the latter fills one buffer shared by all threads.
LoginNameRead ReadLoginName(const LoginNameSystem& system, std::string& name) {
    char buffer[kLoginNameSize];
    const int error = system.getLoginName(buffer, sizeof buffer);
    if (error == 0) {
        name = buffer;
        return LoginNameRead::Known;
    }
    // The C library reads the login uid from a file; when it cannot open one, it falls back to
    // the terminal of standard input, and the shortage then reads like "not a terminal". So any
    // failure while no descriptor is free counts as failed, not as no name.
    if (IsShortage(error) || !system.descriptorAvailable()) {
        return LoginNameRead::Failed;
    }
    return LoginNameRead::None;
}

}  // namespace

const LoginNameSystem& RealLoginNameSystem() {
    static constexpr LoginNameSystem real{getlogin_r, DescriptorAvailable};
    return real;
}

CallerIdentity ReadCallerIdentity(const LoginNameSystem& system) {
    CallerIdentity identity;
    identity.loginName = ReadLoginName(system, identity.userName);
    pthread_threadid_np(0, &identity.threadId);
    return identity;
}

}  // namespace nimbrel::logging
