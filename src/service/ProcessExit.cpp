#include "service/ProcessExit.h"

#include <chrono>
#include <cstdlib>

#include "logging/Logger.h"
#include "service/PeerRule.h"

namespace nimbrel::service {

namespace {

constexpr std::chrono::milliseconds kLogDrainLimit{1000};

}  // namespace

void ExitProcess(int status) {
    WriteCountedRefusals();
    logging::TheLogger().Flush(kLogDrainLimit);
    std::exit(status);
}

}  // namespace nimbrel::service
