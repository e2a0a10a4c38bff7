#pragma once

// Who logs: the login name and the system-wide thread id. Neither changes during a thread's life,
// so the queue reads them once per thread and keeps them with the thread's records; only a login
// name that could not be read is asked for again.

#include <cstddef>
#include <cstdint>
#include <string>

namespace nimbrel::logging {

enum class LoginNameRead {
    Known,
    // The system has no login name for the process (no login record: a container, a service).
    None,
    // The system could not tell, for want of a descriptor or of memory; worth asking again.
    Failed,
};

// What reading the login name asks of the system; tests put their own in its place.
struct LoginNameSystem {
    int (*getLoginName)(char* buffer, std::size_t size);  // getlogin_r
    bool (*descriptorAvailable)();                        // whether a descriptor could be had now
};

const LoginNameSystem& RealLoginNameSystem();

struct CallerIdentity {
    std::string userName;  // empty unless the login name is known
    LoginNameRead loginName = LoginNameRead::None;
    std::uint64_t threadId = 0;
};

CallerIdentity ReadCallerIdentity(const LoginNameSystem& system);

}  // namespace nimbrel::logging
