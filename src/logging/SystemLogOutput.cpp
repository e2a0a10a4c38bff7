/*
 * Writes log entries to the system's unified log with one os_log handle per output, created on the
 * first write under a category supplied at that time. Severity maps to a log type, and a message
 * is written only if that type is enabled.
 */
#include "logging/SystemLogOutput.h"

#include "logging/LogRecord.h"
#include "port/OsLog.h"

namespace nimbrel::logging {

namespace {

constexpr const char* kSubsystem = "com.tarnwell.nimbrel";

}  // namespace

// None is logged like Info, and both Warning and Error become the error type; a value outside
// these enumerators falls through to the default type.
std::uint8_t SystemLogTypeFor(Severity severity) {
    switch (severity) {
        case Severity::Trace:
        case Severity::Debug:
            return OS_LOG_TYPE_DEBUG;
        case Severity::Info:
        case Severity::None:
            return OS_LOG_TYPE_INFO;
        case Severity::Warning:
        case Severity::Error:
            return OS_LOG_TYPE_ERROR;
        case Severity::Critical:
            return OS_LOG_TYPE_FAULT;
    }
    return OS_LOG_TYPE_DEFAULT;
}

void SystemLogOutput::Write(Severity severity, const std::string& source,
                            const std::string& message,
                            const std::function<std::string()>& category) {
    // call_once makes sure the category callback runs and the handle is created just once, even if
    // threads write concurrently.
    std::call_once(_created, [&] { _handle = os_log_create(kSubsystem, category().c_str()); });
    const os_log_type_t type = SystemLogTypeFor(severity);
    if (os_log_type_enabled(_handle, type)) {
        os_log_with_type(_handle, type, "%{public}s: %{public}s", source.c_str(), message.c_str());
    }
}

}  // namespace nimbrel::logging
