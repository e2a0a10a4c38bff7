#include "service/ThreadStartReport.h"

#include <string>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/DispatchThreadReport.h"

namespace nimbrel::service {

namespace {

// Runs on whichever thread met the refusal, the signal relay among them: it only queues a record.
void ReportThreadStartRefusal(const char* queueLabel, int errorNumber) {
    logging::LogWarning("ReportThreadStartRefusal",
                        std::string("Could not start a thread for queue ") + queueLabel + ": " +
                            platform::SystemErrorText(errorNumber) +
                            ". Its work waits until a thread is free; later refusals are not "
                            "logged.");
}

}  // namespace

void InstallThreadStartReport() {
    port::SetThreadStartRefusalReport(ReportThreadStartRefusal);
}

}  // namespace nimbrel::service
