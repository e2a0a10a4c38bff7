#pragma once

// pthread_threadid_np: the system-wide identifier of a thread (the kernel thread id on Linux).

#include <pthread.h>

#include <cstdint>

// Only the calling thread can be asked for (thread 0 or pthread_self()); any other gives ESRCH.
int pthread_threadid_np(pthread_t thread, std::uint64_t* threadId);
