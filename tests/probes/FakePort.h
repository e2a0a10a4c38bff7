#pragma once

// A stand-in for the system interfaces that the probes call, linked into the probe tests in place
// of the real port functions (the test's own definitions win over the library's), so that the
// tests can set any answer the system might give, the rare failures included.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "port/Accessibility.h"
#include "port/Security.h"
#include "port/Workspace.h"

namespace nimbrel::testing {

struct FakeSession {
    std::optional<std::int32_t> auditSessionId = 100;
    OSStatus sessionInfoStatus = errSecSuccess;
    SessionAttributeBits attributes = sessionHasGraphicAccess;
    std::optional<std::string> statusText;  // what SecCopyErrorMessageString has for any status
    int graphicalSessionCopies = 1000;      // copies of the session dictionary still handed out
    std::optional<std::string> userName = "jdoe";
    std::optional<bool> onConsole = true;
};

enum class TitleValue { None, String, Number };

struct FakeDesktop {
    bool trusted = true;
    std::optional<NSRunningApplication> frontmost;
    AXError focusedWindowResult = kAXErrorSuccess;
    AXError titleResult = kAXErrorSuccess;
    TitleValue titleValue = TitleValue::String;
    std::string title;
    std::vector<pid_t> applicationElementPids;
};

struct FakeLauncher {
    std::optional<std::string> executablePath;
    int openToolError = 0;
    std::mutex mutex;
    std::vector<std::string> openedPaths;  // guarded by mutex
};

struct FakePort {
    FakeSession session;
    FakeDesktop desktop;
    FakeLauncher launcher;
};

// Rebuilt by ResetFakePort; a test fixture calls that first.
FakePort& TheFakePort();
void ResetFakePort();

}  // namespace nimbrel::testing
