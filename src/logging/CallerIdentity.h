#pragma once

// Who logs: the login name and the system-wide thread id. Neither changes during a thread's life,
// so the queue reads them once per thread and keeps them with the thread's records.

#include <cstdint>
#include <string>

namespace nimbrel::logging {

struct CallerIdentity {
    std::string userName;  // empty when the process has no login name
    std::uint64_t threadId = 0;
};

CallerIdentity ReadCallerIdentity();

}  // namespace nimbrel::logging
