/*
 * Defines, under the system's own names, the entry points that the probes call: audit session,
 * bundle path, security session, graphical session, workspace, accessibility and the open tool.
 * Each one answers from the fields of the single process-wide FakePort. Tests set those fields
 * beforehand, then read back what was recorded: the pids of application elements and the opened
 * paths. ResetFakePort swaps in a default FakePort. Objects handed out are newly created
 * CoreFoundation objects that the caller must release.
 */
#include "probes/FakePort.h"

#include <memory>
#include <string_view>

#include "CFRuntime.h"
#include "platform/AuditSession.h"
#include "platform/BundlePath.h"
#include "port/CFNumber.h"
#include "port/CoreGraphicsSession.h"
#include "port/OpenTool.h"

namespace nimbrel::testing {

namespace {

// A function-local static is built on first use. It is held by pointer so that ResetFakePort can
// replace the whole FakePort, which cannot be assigned because FakeLauncher holds a std::mutex.
std::unique_ptr<FakePort>& Holder() {
    static std::unique_ptr<FakePort> port = std::make_unique<FakePort>();
    return port;
}

// Elements are numbers here: what matters is that they are objects the probe must release.
constexpr SInt64 kWindowElement = -1;

// Returns a new CFNumber that the caller owns and must release.
CFTypeRef NewNumber(SInt64 value) {
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

}  // namespace

FakePort& TheFakePort() {
    // References obtained here dangle after the next ResetFakePort.
    return *Holder();
}
void ResetFakePort() {
    Holder() = std::make_unique<FakePort>();
}

}  // namespace nimbrel::testing

using nimbrel::testing::TheFakePort;

std::optional<std::int32_t> nimbrel::platform::GetAuditSessionIdentifier() {
    return TheFakePort().session.auditSessionId;
}

// On NotAvailable, target is left as it was.
nimbrel::platform::ResultCode nimbrel::platform::GetBundleExecutablePath(std::string& target) {
    const auto& path = TheFakePort().launcher.executablePath;
    if (!path) {
        return ResultCode::NotAvailable;
    }
    target = *path;
    return ResultCode::Success;
}

// Only callerSecuritySession is accepted. The outputs are written only when the configured status
// is success, and the session id written is always 1.
OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* sessionId,
                        SessionAttributeBits* attributes) {
    const auto& fake = TheFakePort().session;
    if (session != callerSecuritySession) {
        return errSessionInvalidId;
    }
    if (fake.sessionInfoStatus == errSecSuccess) {
        *sessionId = 1;
        *attributes = fake.attributes;
    }
    return fake.sessionInfoStatus;
}

// The status is ignored. The result is null when no statusText is set, and otherwise a new string
// the caller releases.
CFStringRef SecCopyErrorMessageString(OSStatus, void*) {
    const auto& text = TheFakePort().session.statusText;
    return text ? nimbrel::port::CreateCFStringFromUTF8(*text) : nullptr;
}

CFDictionaryRef CGSessionCopyCurrentDictionary() {
    auto& fake = TheFakePort().session;
    // graphicalSessionCopies counts down per call. Set to 1, the first call gets a dictionary and
    // the second gets null.
    if (fake.graphicalSessionCopies <= 0) {
        return nullptr;
    }
    --fake.graphicalSessionCopies;
    CFMutableDictionaryRef session = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Keys are left out when their field is unset. The name is released after insertion because
    // the dictionary retains it.
    if (fake.userName) {
        CFStringRef name = nimbrel::port::CreateCFStringFromUTF8(*fake.userName);
        CFDictionarySetValue(session, kCGSSessionUserNameKey, name);
        CFRelease(name);
    }
    if (fake.onConsole) {
        CFDictionarySetValue(session, kCGSSessionOnConsoleKey,
                             *fake.onConsole ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return session;
}

// "/a/b" gives "b", a path without a slash gives itself, and a trailing slash gives "".
std::optional<std::string> NSURL::lastPathComponent() const {
    std::size_t slash = _path.find_last_of('/');
    return slash == std::string::npos ? _path : _path.substr(slash + 1);
}

NSWorkspace& NSWorkspace::sharedWorkspace() {
    static NSWorkspace workspace;
    return workspace;
}

std::optional<NSRunningApplication> NSWorkspace::frontmostApplication() const {
    return TheFakePort().desktop.frontmost;
}

Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options) {
    // The probe must never ask for the prompt.
    if (CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt) != kCFBooleanFalse) {
        return false;
    }
    return TheFakePort().desktop.trusted;
}

AXUIElementRef AXUIElementCreateApplication(pid_t pid) {
    // Records every pid asked for. The element is a CFNumber holding the pid.
    TheFakePort().desktop.applicationElementPids.push_back(pid);
    return static_cast<AXUIElementRef>(nimbrel::testing::NewNumber(pid));
}

AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value) {
    const auto& fake = TheFakePort().desktop;
    std::optional<std::string> name = nimbrel::port::UTF8FromCFString(attribute);
    SInt64 elementValue = 0;
    CFNumberGetValue(reinterpret_cast<CFNumberRef>(element), kCFNumberSInt64Type, &elementValue);
    // Only the value -1 marks a window; application elements carry their pid.
    bool isWindow = elementValue == nimbrel::testing::kWindowElement;
    // On success, a focused window request on an application element returns a new window element.
    if (name == "AXFocusedWindow" && !isWindow) {
        if (fake.focusedWindowResult == kAXErrorSuccess) {
            *value = nimbrel::testing::NewNumber(nimbrel::testing::kWindowElement);
        }
        return fake.focusedWindowResult;
    }
    if (name == "AXTitle" && isWindow) {
        // The title value follows titleValue whatever titleResult is, so a test can pair a value
        // with an error. Number hands back a value of the wrong type.
        if (fake.titleValue == nimbrel::testing::TitleValue::String) {
            *value = nimbrel::port::CreateCFStringFromUTF8(fake.title);
        } else if (fake.titleValue == nimbrel::testing::TitleValue::Number) {
            *value = nimbrel::testing::NewNumber(7);
        }
        return fake.titleResult;
    }
    // Every other attribute, or an attribute asked of the wrong kind of element, is unsupported.
    return kAXErrorAttributeUnsupported;
}

int RunOpenTool(const char* path) {
    auto& fake = TheFakePort().launcher;
    // openedPaths is guarded by this mutex.
    std::lock_guard lock(fake.mutex);
    // A path is recorded only when the call reports success, which is 0.
    if (fake.openToolError == 0) {
        fake.openedPaths.emplace_back(path);
    }
    return fake.openToolError;
}
