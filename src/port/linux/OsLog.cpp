/*
 * Carries the os_log calls over to syslog. os_log_create hands out one lasting handle per
 * subsystem and category pair. os_log_with_type strips privacy annotations from the format and
 * renders the message. It then writes the message with the handle's subsystem as the syslog ident
 * and its category in brackets, and reopens syslog whenever a different handle writes than the
 * last.
 */
#include "port/OsLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

struct os_log_s {
    std::string subsystem;
    std::string category;
};

namespace {

// syslog has one ident per process, so writers of different subsystems take turns.
std::mutex& SyslogMutex() {
    static std::mutex& mutex = *new std::mutex;
    return mutex;
}
// The handle whose subsystem syslog was last opened with; it is read and written only under
// SyslogMutex.
const os_log_s* openedFor = nullptr;

// Handles are never freed (syslog keeps pointing at the ident), so equal names share one handle
// instead of each creation adding another.
struct HandleRegistry {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::unique_ptr<os_log_s>> handles;
};

HandleRegistry& Handles() {
    static HandleRegistry& registry = *new HandleRegistry;
    return registry;
}

int SyslogPriority(os_log_type_t type) {
    switch (type) {
        case OS_LOG_TYPE_INFO:
            return LOG_INFO;
        case OS_LOG_TYPE_DEBUG:
            return LOG_DEBUG;
        case OS_LOG_TYPE_ERROR:
            return LOG_ERR;
        case OS_LOG_TYPE_FAULT:
            return LOG_CRIT;
        default:
            // Covers OS_LOG_TYPE_DEFAULT and any value not listed.
            return LOG_NOTICE;
    }
}

// "%{public}s" -> "%s": the annotation sits between the percent sign and the conversion.
std::string WithoutPrivacyAnnotations(const char* format) {
    std::string plain;
    // For example, "%%" is copied as a pair, "%{public}d" becomes "%d", and "%{abc" becomes
    // "%%{abc", which printf prints as "%{abc".
    for (const char* c = format; *c != '\0'; ++c) {
        plain += *c;
        if (*c != '%') {
            continue;
        }
        if (c[1] == '%') {
            plain += *++c;
        } else if (c[1] == '{') {
            const char* end = c + 2;
            while (*end != '\0' && *end != '}') {
                ++end;
            }
            if (*end == '}') {
                c = end;
            } else {
                plain += '%';  // an unfinished annotation is text, not a conversion
            }
        }
    }
    return plain;
}

std::string Render(const char* format, va_list arguments) {
    const std::string plain = WithoutPrivacyAnnotations(format);
    va_list measuring;
    va_copy(measuring, arguments);
    // Measured on a copy because vsnprintf uses up the va_list it reads.
    const int length = std::vsnprintf(nullptr, 0, plain.c_str(), measuring);
    va_end(measuring);
    // An empty message and a formatting error both give empty text.
    if (length <= 0) {
        return {};
    }
    // One byte more for the terminator that vsnprintf writes; it is trimmed off afterwards.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), plain.c_str(), arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

os_log_t os_log_create(const char* subsystem, const char* category) {
    std::pair<std::string, std::string> names(subsystem != nullptr ? subsystem : "",
                                              category != nullptr ? category : "");
    HandleRegistry& registry = Handles();
    std::lock_guard lock(registry.mutex);
    // The first request for a pair creates an empty slot, filled below. The object behind the
    // pointer never moves, so the returned handle stays valid.
    std::unique_ptr<os_log_s>& handle = registry.handles[names];
    if (!handle) {
        handle = std::make_unique<os_log_s>(os_log_s{names.first, names.second});
    }
    return handle.get();
}

// Every type is reported as enabled.
bool os_log_type_enabled(os_log_t /*log*/, os_log_type_t /*type*/) {
    return true;
}

void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...) {
    if (log == nullptr || format == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string text = Render(format, arguments);
    va_end(arguments);

    std::lock_guard lock(SyslogMutex());
    // openlog keeps a pointer to the ident, and the handle that owns that string is never freed.
    if (openedFor != log) {
        openlog(log->subsystem.c_str(), LOG_PID, LOG_USER);
        openedFor = log;
    }
    // The text goes in as an argument, so percent signs inside the message are not read as
    // conversions.
    syslog(SyslogPriority(type), "[%s] %s", log->category.c_str(), text.c_str());
}
