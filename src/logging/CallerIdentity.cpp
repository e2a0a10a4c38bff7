#include "logging/CallerIdentity.h"

#include <limits.h>
#include <unistd.h>

#include "port/Pthread.h"

namespace nimbrel::logging {

namespace {

#ifdef LOGIN_NAME_MAX
constexpr std::size_t kLoginNameSize = LOGIN_NAME_MAX + 1;
#else
constexpr std::size_t kLoginNameSize = 256;
#endif

// getlogin_r rather than getlogin: the latter fills one buffer shared by all threads.
std::string LoginName() {
    char name[kLoginNameSize];
    if (getlogin_r(name, sizeof name) != 0) {
        return {};
    }
    return name;
}

}  // namespace

CallerIdentity ReadCallerIdentity() {
    CallerIdentity identity;
    identity.userName = LoginName();
    pthread_threadid_np(0, &identity.threadId);
    return identity;
}

}  // namespace nimbrel::logging
