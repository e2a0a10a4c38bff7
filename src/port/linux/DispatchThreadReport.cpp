#include "DispatchThreadReport.h"

#include <string.h>

#include "port/OsLog.h"

namespace nimbrel::port {

namespace {

constexpr const char* kLogSubsystem = "libdispatch";
constexpr const char* kLogCategory = "threads";

// The same form as the helper's own error texts: the system's text, then the number.
std::string ErrorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    return std::string(text) + " (" + std::to_string(errorNumber) + ")";
}

}  // namespace

void ReportThreadStartRefusalToSystemLog(const char* queueLabel, int errorNumber) {
    os_log_with_type(os_log_create(kLogSubsystem, kLogCategory), OS_LOG_TYPE_ERROR,
                     "Could not start a thread for queue %{public}s: %{public}s. Its work waits "
                     "until a thread is free; later refusals are not reported.",
                     queueLabel, ErrorText(errorNumber).c_str());
}

ThreadStartRefusals& ThreadStartRefusals::Instance() {
    static ThreadStartRefusals& refusals =
        *new ThreadStartRefusals(ReportThreadStartRefusalToSystemLog);
    return refusals;
}

void ThreadStartRefusals::Refused(const std::string& queueLabel, int errorNumber) {
    if (_reported.exchange(true)) {
        return;
    }
    _report(queueLabel.c_str(), errorNumber);
}

}  // namespace nimbrel::port
