#pragma once

// Stand-ins for what the probes ask of the system. Each fake holds the answers that a test sets,
// the rare failures included, and hands the probe a table of calls that give them; the fake must
// outlive the table.

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "probes/ForegroundApplication.h"
#include "probes/SessionDetails.h"
#include "probes/SplashPresenter.h"

namespace nimbrel::testing {

struct FakeSession {
    std::optional<std::int32_t> auditSessionId = 100;
    OSStatus sessionInfoStatus = errSecSuccess;
    SessionAttributeBits attributes = sessionHasGraphicAccess;
    std::optional<std::string> statusText;  // what SecCopyErrorMessageString has for any status
    int graphicalSessionCopies = 1000;      // copies of the session dictionary still handed out
    std::optional<std::string> userName = "jdoe";
    std::optional<bool> onConsole = true;

    probes::SessionDetailsCalls Calls();
};

struct FakeApplication {
    std::optional<std::string> executablePath;
    pid_t pid = -1;
};

enum class TitleValue { None, String, Number };

struct FakeDesktop {
    bool trusted = true;
    std::optional<FakeApplication> frontmost;
    AXError focusedWindowResult = kAXErrorSuccess;
    AXError titleResult = kAXErrorSuccess;
    TitleValue titleValue = TitleValue::String;
    std::string title;
    std::vector<pid_t> applicationElementPids;
    // The reasons the system gives when the calls above fail, where it gives one.
    std::optional<std::string> trustReason;
    std::optional<std::string> frontmostReason;
    std::optional<std::string> executableReason;
    std::optional<std::string> focusedWindowReason;
    std::optional<std::string> titleReason;

    probes::ForegroundApplicationCalls Calls();

  private:
    // The reference last handed out as the frontmost application; only it is answered for.
    NBRunningApplicationRef _handedOut = nullptr;
    // What the last call left for the reason call, as the port keeps it per thread.
    std::optional<std::string> _lastReason;
};

struct FakeLauncher {
    std::optional<std::string> executablePath;
    int openToolError = 0;
    std::mutex mutex;
    std::vector<std::string> openedPaths;  // guarded by mutex

    probes::SplashPresenterCalls Calls();
};

}  // namespace nimbrel::testing
