/*
 * Builds the call tables that the probes take: session details, foreground application and splash
 * presenter. Each entry is a lambda that captures the fake struct by this, so a table must not
 * outlive its fake. The desktop fake keeps _lastReason, which every call that can fail resets or
 * sets, and which NBWorkspaceCopyLastFailureReason reads, so it reflects the most recent call.
 * _handedOut remembers the one application object that the process-identifier and executable-URL
 * calls accept. Objects returned are new and owned by the caller.
 */
#include "probes/FakeSystem.h"

#include "port/CFNumber.h"
#include "port/CFString.h"
#include "port/CFURL.h"

namespace nimbrel::testing {

namespace {

// Elements and running applications are numbers here: what matters is that they are objects the
// probe must release.
constexpr SInt64 kWindowElement = -1;

CFTypeRef NewNumber(SInt64 value) {
    return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}

// Reads back a number made by NewNumber. It is 0 if the value was not read.
SInt64 NumberValue(CFTypeRef number) {
    SInt64 value = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt64Type, &value);
    return value;
}

// Takes the text by its byte length as UTF-8. The false means the bytes are not treated as an
// external representation.
CFStringRef NewString(const std::string& text) {
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// The false marks the path as not a directory.
CFURLRef NewFileURL(const std::string& path) {
    return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                                                   reinterpret_cast<const UInt8*>(path.data()),
                                                   static_cast<CFIndex>(path.size()), false);
}

// Keys whose field is unset are left out. The name is released once inserted because the
// dictionary retains it.
CFDictionaryRef NewSessionDictionary(const FakeSession& fake) {
    CFMutableDictionaryRef session = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (fake.userName) {
        CFStringRef name = NewString(*fake.userName);
        CFDictionarySetValue(session, kCGSessionUserNameKey, name);
        CFRelease(name);
    }
    if (fake.onConsole) {
        CFDictionarySetValue(session, kCGSessionOnConsoleKey,
                             *fake.onConsole ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return session;
}

// reason is set only when the configured result is an error. For a title, the value may still be
// set alongside that error.
AXError CopyAttribute(const FakeDesktop& fake, AXUIElementRef element, CFStringRef attribute,
                      CFTypeRef* value, std::optional<std::string>& reason) {
    // Only -1 marks a window; application elements hold their pid.
    bool isWindow = NumberValue(element) == kWindowElement;
    if (CFEqual(attribute, kAXFocusedWindowAttribute) && !isWindow) {
        if (fake.focusedWindowResult == kAXErrorSuccess) {
            *value = NewNumber(kWindowElement);
        } else {
            reason = fake.focusedWindowReason;
        }
        return fake.focusedWindowResult;
    }
    if (CFEqual(attribute, kAXTitleAttribute) && isWindow) {
        if (fake.titleValue == TitleValue::String) {
            *value = NewString(fake.title);
        } else if (fake.titleValue == TitleValue::Number) {
            *value = NewNumber(7);
        }
        if (fake.titleResult != kAXErrorSuccess) {
            reason = fake.titleReason;
        }
        return fake.titleResult;
    }
    return kAXErrorAttributeUnsupported;
}

}  // namespace

// The lambdas read the fields live, so changes made after Calls() still take effect.
probes::SessionDetailsCalls FakeSession::Calls() {
    probes::SessionDetailsCalls calls;
    calls.GetAuditSessionIdentifier = [this] { return auditSessionId; };
    calls.SessionGetInfo = [this](SecuritySessionId session, SecuritySessionId* sessionId,
                                  SessionAttributeBits* sessionAttributes) {
        // Only callerSecuritySession is accepted, and the outputs are written only on success.
        if (session != callerSecuritySession) {
            return errSessionInvalidId;
        }
        if (sessionInfoStatus == errSecSuccess) {
            *sessionId = 1;
            *sessionAttributes = attributes;
        }
        return sessionInfoStatus;
    };
    // The status is ignored. The result is null when statusText is unset.
    calls.SecCopyErrorMessageString = [this](OSStatus, void*) {
        return statusText ? NewString(*statusText) : nullptr;
    };
    calls.CGSessionCopyCurrentDictionary = [this]() -> CFDictionaryRef {
        // Counts down per call. Once graphicalSessionCopies reaches 0, every call returns null.
        if (graphicalSessionCopies <= 0) {
            return nullptr;
        }
        --graphicalSessionCopies;
        return NewSessionDictionary(*this);
    };
    return calls;
}

probes::ForegroundApplicationCalls FakeDesktop::Calls() {
    probes::ForegroundApplicationCalls calls;
    calls.AXIsProcessTrustedWithOptions = [this](CFDictionaryRef options) -> Boolean {
        // The reason depends only on trusted, even when the call is refused for a wrong prompt
        // option.
        _lastReason = trusted ? std::nullopt : trustReason;
        // The probe must never ask for the prompt.
        return CFDictionaryGetValue(options, kAXTrustedCheckOptionPrompt) == kCFBooleanFalse &&
               trusted;
    };
    // Resetting first keeps a success from reporting the reason of an earlier call.
    calls.NBWorkspaceCopyFrontmostApplication = [this]() -> NBRunningApplicationRef {
        _lastReason.reset();
        if (!frontmost) {
            _lastReason = frontmostReason;
            return nullptr;
        }
        // Each call makes a new object and remembers only the latest one. The caller owns and
        // releases each one.
        _handedOut = static_cast<NBRunningApplicationRef>(NewNumber(frontmost->pid));
        return _handedOut;
    };
    calls.NBRunningApplicationGetProcessIdentifier = [this](NBRunningApplicationRef application) {
        // Any object other than the one last handed out reads as -1.
        return application == _handedOut ? static_cast<pid_t>(NumberValue(application)) : -1;
    };
    calls.NBRunningApplicationCopyExecutableURL =
        [this](NBRunningApplicationRef application) -> CFURLRef {
        _lastReason.reset();
        // frontmost is dereferenced only when the object is the one handed out, which was made
        // while frontmost was set.
        if (application != _handedOut || !frontmost->executablePath) {
            _lastReason = executableReason;
            return nullptr;
        }
        return NewFileURL(*frontmost->executablePath);
    };
    calls.AXUIElementCreateApplication = [this](pid_t pid) {
        // Records every pid for tests to check.
        applicationElementPids.push_back(pid);
        return static_cast<AXUIElementRef>(NewNumber(pid));
    };
    calls.AXUIElementCopyAttributeValue = [this](AXUIElementRef element, CFStringRef attribute,
                                                 CFTypeRef* value) {
        // Cleared first, so only a failing attribute call leaves a reason.
        _lastReason.reset();
        return CopyAttribute(*this, element, attribute, value, _lastReason);
    };
    calls.NBWorkspaceCopyLastFailureReason = [this]() -> CFStringRef {
        // The caller owns the returned string. It is null when the last call left no reason.
        return _lastReason ? NewString(*_lastReason) : nullptr;
    };
    return calls;
}

probes::SplashPresenterCalls FakeLauncher::Calls() {
    probes::SplashPresenterCalls calls;
    calls.GetBundleExecutablePath = [this](std::string& target) {
        // On NotAvailable, target is left as it was.
        if (!executablePath) {
            return platform::ResultCode::NotAvailable;
        }
        target = *executablePath;
        return platform::ResultCode::Success;
    };
    calls.NBRunOpenTool = [this](const char* path) {
        // openedPaths is guarded by this mutex. A path is recorded only when the configured error
        // is 0.
        std::lock_guard lock(mutex);
        if (openToolError == 0) {
            openedPaths.emplace_back(path);
        }
        return openToolError;
    };
    return calls;
}

}  // namespace nimbrel::testing
