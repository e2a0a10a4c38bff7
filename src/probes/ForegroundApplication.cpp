#include "probes/ForegroundApplication.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "logging/Logger.h"
#include "platform/CFValueAccess.h"
#include "platform/NamedEnums.h"
#include "platform/ScopedCFRef.h"
#include "port/CFNumber.h"
#include "port/CFURL.h"

namespace nimbrel::probes {

namespace {

using platform::ForegroundAppField;

constexpr const char* kSource = "GetForegroundApplicationDetails";

// Fixed at compile time, so it is complete before any code can ask.
constexpr std::array<std::pair<AXError, const char*>, 16> kAccessibilityErrorTexts{{
    {kAXErrorSuccess, "No error occurred."},
    {kAXErrorFailure, "A system error occurred, such as the failure to allocate an object."},
    {kAXErrorIllegalArgument, "An illegal argument was passed to the function."},
    {kAXErrorInvalidUIElement, "The AXUIElementRef passed to the function is invalid."},
    {kAXErrorInvalidUIElementObserver,
     "The AXObserverRef passed to the function is not a valid observer."},
    {kAXErrorCannotComplete,
     "Cannot complete because messaging failed or the target application communicating is busy "
     "or unresponsive."},
    {kAXErrorAttributeUnsupported, "The attribute is not supported by the AXUIElementRef."},
    {kAXErrorActionUnsupported, "The action is not supported by the AXUIElementRef."},
    {kAXErrorNotificationUnsupported, "The notification is not supported by the AXUIElementRef."},
    {kAXErrorNotImplemented,
     "Function or method is not implemented (Process may not support the accessibility API)."},
    {kAXErrorNotificationAlreadyRegistered, "This notification has already been registered for."},
    {kAXErrorNotificationNotRegistered, "Indicates that a notification is not registered yet."},
    {kAXErrorAPIDisabled, "The accessibility API is disabled."},
    {kAXErrorNoValue, "The requested value or AXUIElementRef does not exist."},
    {kAXErrorParameterizedAttributeUnsupported,
     "The parameterized attribute is not supported by the AXUIElementRef."},
    {kAXErrorNotEnoughPrecision, "Not enough precision."},
}};

std::string& Field(std::vector<std::string>& details, ForegroundAppField field) {
    return details[static_cast<std::size_t>(field)];
}

using LogCall = void (*)(const std::string&, const std::string&, std::uint32_t);

// Logs the failure messages of one request, each followed by the system's reason where it gives
// one, and forgets the last reason when the request meets no failure that has one.
class FailureLog {
  public:
    FailureLog(const ForegroundApplicationCalls& calls, RepeatedReasonFilter& reasons)
        : _calls(calls), _reasons(reasons) {}
    FailureLog(const FailureLog&) = delete;
    FailureLog& operator=(const FailureLog&) = delete;
    ~FailureLog() {
        if (!_reasonMet) {
            _reasons.Forget();
        }
    }

    // Call right after the failing call, before any other call of the table.
    void Log(LogCall log, const std::string& message) {
        log(kSource, message, logging::LogOutput::Default);
        platform::ScopedCFRef reasonText(_calls.NBWorkspaceCopyLastFailureReason());
        std::string reason;
        if (!reasonText || platform::StringFromCFString(reasonText.get(), reason) !=
                               platform::ResultCode::Success) {
            return;
        }
        _reasonMet = true;
        if (_reasons.Pass(reason)) {
            log(kSource, reason, logging::LogOutput::Default);
        }
    }

  private:
    const ForegroundApplicationCalls& _calls;
    RepeatedReasonFilter& _reasons;
    bool _reasonMet = false;
};

void LogIfNotTrusted(const ForegroundApplicationCalls& calls, FailureLog& failures) {
    const void* keys[] = {kAXTrustedCheckOptionPrompt};
    const void* values[] = {kCFBooleanFalse};
    platform::ScopedCFRef options(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                     &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
    if (!calls.AXIsProcessTrustedWithOptions(options.get())) {
        failures.Log(logging::LogError,
                     "The Nimbrel helper process is not trusted by the Accessibility framework.");
    }
}

std::optional<std::string> LastPathComponent(CFURLRef url) {
    if (url == nullptr) {
        return std::nullopt;
    }
    platform::ScopedCFRef component(CFURLCopyLastPathComponent(url));
    std::string text;
    if (!component ||
        platform::StringFromCFString(component.get(), text) != platform::ResultCode::Success) {
        return std::nullopt;
    }
    return text;
}

std::string ExecutableName(const ForegroundApplicationCalls& calls,
                           NBRunningApplicationRef application, FailureLog& failures) {
    platform::ScopedCFRef url(calls.NBRunningApplicationCopyExecutableURL(application));
    std::optional<std::string> name = LastPathComponent(url.get());
    if (!name) {
        failures.Log(logging::LogWarning,
                     "Got null pointer for executable name. Replaced with empty string.");
        return {};
    }
    return *name;
}

std::string FocusedWindowTitle(const ForegroundApplicationCalls& calls, pid_t pid,
                               const std::string& processName, const std::string& processId,
                               FailureLog& failures) {
    platform::ScopedCFRef application(calls.AXUIElementCreateApplication(pid));
    CFTypeRef window = nullptr;
    AXError result =
        calls.AXUIElementCopyAttributeValue(application.get(), kAXFocusedWindowAttribute, &window);
    platform::ScopedCFRef windowHolder(window);
    if (result == kAXErrorNoValue) {
        return {};
    }
    if (result != kAXErrorSuccess) {
        failures.Log(logging::LogWarning, "Unable to fetch focussed window for application <" +
                                              processName + "> (PID <" + processId + ">). " +
                                              AccessibilityErrorText(result));
        return {};
    }
    CFTypeRef titleValue = nullptr;
    result = calls.AXUIElementCopyAttributeValue(static_cast<AXUIElementRef>(window),
                                                 kAXTitleAttribute, &titleValue);
    platform::ScopedCFRef titleHolder(titleValue);
    std::string title;
    if (titleValue != nullptr) {
        platform::StringFromCFString(titleValue, title);
    }
    if (result != kAXErrorSuccess && result != kAXErrorNoValue) {
        failures.Log(logging::LogWarning, "Unable to read title attribute for frontmost window. " +
                                              AccessibilityErrorText(result));
    }
    return title;
}

}  // namespace

std::string AccessibilityErrorText(AXError code) {
    for (const auto& [known, text] : kAccessibilityErrorTexts) {
        if (known == code) {
            return text;
        }
    }
    return "Unknown Accessibility error code (" + std::to_string(code) + ")";
}

RepeatedReasonFilter& ForegroundFailureReasons() {
    static RepeatedReasonFilter& reasons = *new RepeatedReasonFilter;
    return reasons;
}

std::optional<std::vector<std::string>> GetForegroundApplicationDetails(
    const ForegroundApplicationCalls& calls, RepeatedReasonFilter& reasons) {
    FailureLog failures(calls, reasons);
    LogIfNotTrusted(calls, failures);
    std::vector<std::string> details(static_cast<std::size_t>(ForegroundAppField::Count));
    platform::ScopedCFRef application(calls.NBWorkspaceCopyFrontmostApplication());
    if (!application) {
        failures.Log(logging::LogWarning, "Got null pointer for frontmost application.");
        return std::nullopt;
    }
    pid_t pid = calls.NBRunningApplicationGetProcessIdentifier(application.get());
    Field(details, ForegroundAppField::ProcessName) =
        ExecutableName(calls, application.get(), failures);
    Field(details, ForegroundAppField::ProcessId) = std::to_string(pid);
    Field(details, ForegroundAppField::ActiveWindowTitle) =
        FocusedWindowTitle(calls, pid, Field(details, ForegroundAppField::ProcessName),
                           Field(details, ForegroundAppField::ProcessId), failures);
    return details;
}

}  // namespace nimbrel::probes
