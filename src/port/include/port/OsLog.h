#pragma once

// Unified logging for Linux: entries go to syslog(3) with the subsystem as ident. Every log type
// is enabled.

#include <cstdint>

struct os_log_s;
using os_log_t = os_log_s*;

using os_log_type_t = std::uint8_t;
enum : os_log_type_t {
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_INFO = 0x01,
    OS_LOG_TYPE_DEBUG = 0x02,
    OS_LOG_TYPE_ERROR = 0x10,
    OS_LOG_TYPE_FAULT = 0x11,
};

// The handle lives for the rest of the process.
os_log_t os_log_create(const char* subsystem, const char* category);

bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// printf-style; the privacy annotations of the format ("%{public}s", "%{private}d") are accepted
// and dropped, since syslog has no redaction.
void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...);
