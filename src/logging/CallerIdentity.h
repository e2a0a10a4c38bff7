#pragma once

// Who logs: the login name and the system-wide thread id. Neither changes during a thread's life,
// so each thread reads them once.

#include <cstdint>
#include <string>

namespace nimbrel::logging {

struct CallerIdentity {
    std::string userName;  // empty when the process has no login name
    std::uint64_t threadId = 0;
};

const CallerIdentity& CurrentCaller();

}  // namespace nimbrel::logging
