#include "probes/ForegroundApplication.h"

#include <array>
#include <cstddef>
#include <utility>

#include "logging/Logger.h"
#include "platform/CFValueAccess.h"
#include "platform/NamedEnums.h"
#include "platform/ScopedCFRef.h"
#include "port/CFNumber.h"
#include "port/Workspace.h"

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

void LogIfNotTrusted() {
    const void* keys[] = {kAXTrustedCheckOptionPrompt};
    const void* values[] = {kCFBooleanFalse};
    platform::ScopedCFRef options(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                     &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
    if (!AXIsProcessTrustedWithOptions(options.get())) {
        logging::LogError(kSource,
                          "The Nimbrel helper process is not trusted by the Accessibility "
                          "framework.");
    }
}

std::string ExecutableName(const NSRunningApplication& application) {
    std::optional<std::string> name;
    if (application.executableURL) {
        name = application.executableURL->lastPathComponent();
    }
    if (!name) {
        logging::LogWarning(kSource,
                            "Got null pointer for executable name. Replaced with empty string.");
        return {};
    }
    return *name;
}

std::string FocusedWindowTitle(pid_t pid, const std::string& processName,
                               const std::string& processId) {
    platform::ScopedCFRef application(AXUIElementCreateApplication(pid));
    CFTypeRef window = nullptr;
    AXError result =
        AXUIElementCopyAttributeValue(application.get(), kAXFocusedWindowAttribute, &window);
    platform::ScopedCFRef windowHolder(window);
    if (result == kAXErrorNoValue) {
        return {};
    }
    if (result != kAXErrorSuccess) {
        logging::LogWarning(kSource, "Unable to fetch focussed window for application <" +
                                         processName + "> (PID <" + processId + ">). " +
                                         AccessibilityErrorText(result));
        return {};
    }
    CFTypeRef titleValue = nullptr;
    result = AXUIElementCopyAttributeValue(static_cast<AXUIElementRef>(window), kAXTitleAttribute,
                                           &titleValue);
    platform::ScopedCFRef titleHolder(titleValue);
    std::string title;
    if (titleValue != nullptr) {
        platform::StringFromCFString(titleValue, title);
    }
    if (result != kAXErrorSuccess && result != kAXErrorNoValue) {
        logging::LogWarning(kSource, "Unable to read title attribute for frontmost window. " +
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

std::optional<std::vector<std::string>> GetForegroundApplicationDetails() {
    LogIfNotTrusted();
    std::vector<std::string> details(static_cast<std::size_t>(ForegroundAppField::Count));
    std::optional<NSRunningApplication> application =
        NSWorkspace::sharedWorkspace().frontmostApplication();
    if (!application) {
        logging::LogWarning(kSource, "Got null pointer for frontmost application.");
        return std::nullopt;
    }
    Field(details, ForegroundAppField::ProcessName) = ExecutableName(*application);
    Field(details, ForegroundAppField::ProcessId) = std::to_string(application->processIdentifier);
    Field(details, ForegroundAppField::ActiveWindowTitle) = FocusedWindowTitle(
        application->processIdentifier, Field(details, ForegroundAppField::ProcessName),
        Field(details, ForegroundAppField::ProcessId));
    return details;
}

}  // namespace nimbrel::probes
