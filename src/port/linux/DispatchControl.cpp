/*
 * Reaches the worker pool behind a concurrent queue through a dynamic cast. Any other queue, the
 * main queue among them, is left alone or reports an all-zero load.
 */
#include "DispatchControl.h"

#include "DispatchObjects.h"

namespace nimbrel::port {

void SetQueueIdlePeriod(dispatch_queue_t queue, std::chrono::milliseconds period) {
    if (auto* concurrent = dynamic_cast<ConcurrentQueue*>(queue)) {
        concurrent->Pool().SetIdlePeriod(period);
    }
}

PoolLoad GetQueueLoad(dispatch_queue_t queue) {
    if (auto* concurrent = dynamic_cast<ConcurrentQueue*>(queue)) {
        return concurrent->Pool().Load();
    }
    return {};
}

}  // namespace nimbrel::port
