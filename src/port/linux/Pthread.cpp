/*
 * Reports the calling thread's kernel id (gettid) when asked about thread 0 or itself; any other
 * thread gets ESRCH.
 */
#include "port/Pthread.h"

#include <errno.h>
#include <unistd.h>

int pthread_threadid_np(pthread_t thread, std::uint64_t* threadId) {
    if (threadId == nullptr) {
        return EINVAL;
    }
    if (thread != 0 && !pthread_equal(thread, pthread_self())) {
        return ESRCH;
    }
    *threadId = static_cast<std::uint64_t>(gettid());
    return 0;
}
