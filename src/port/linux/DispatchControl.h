#pragma once

// Port-internal controls of the concurrent queues, for tests: the platform offers no such calls.

#include <chrono>

#include "DispatchWorkerPool.h"
#include "port/Dispatch.h"

namespace nimbrel::port {

// How long an idle worker of the queue waits for a task before it ends (10 s unless set); no
// effect on the main queue.
void SetQueueIdlePeriod(dispatch_queue_t queue, std::chrono::milliseconds period);

// Workers alive and tasks waiting for a worker; all zero for the main queue.
PoolLoad GetQueueLoad(dispatch_queue_t queue);

}  // namespace nimbrel::port
