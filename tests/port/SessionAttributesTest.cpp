// The Security session attributes and the graphical session dictionary: from the login manager
// where it knows the process's session, otherwise from the kernel's audit session and the display
// the environment names (none, a local one, a remote one, a Wayland one, one without a server).

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "CFRuntime.h"
#include "CallerSession.h"
#include "port/AcceptingX11Display.h"
#include "port/CFNumber.h"
#include "port/CoreGraphicsSession.h"
#include "port/FakeLoginManager.h"
#include "port/ScopedEnvironment.h"
#include "port/Security.h"
#include "support/TempDir.h"

namespace nimbrel::port {
namespace {

using nimbrel::testing::AcceptingX11Display;
using nimbrel::testing::FakeLoginManager;
using nimbrel::testing::FakeLoginSessionState;
using nimbrel::testing::ScopedEnvironment;

// The largest 32-bit value. When the fake kernel reports it as the audit session, the tests expect
// it back as the session id, with sessionIsRoot among the attributes when no login manager session
// is known.
constexpr std::uint32_t kUnsetAudit = 4294967295U;
// A user the user database knows nothing of.
constexpr uid_t kUserWithoutEntry = 3999999;

// A null from getpwuid, as for kUserWithoutEntry, gives nullopt, which is the expected name from a
// dictionary that holds none.
std::optional<std::string> NameOfUser(uid_t user) {
    passwd* entry = getpwuid(user);
    return entry != nullptr ? std::optional<std::string>(entry->pw_name) : std::nullopt;
}

// A display number that was free a moment ago: its listener is gone again.
int FreeDisplayNumber(AcceptingX11Display::Reach reach) {
    return AcceptingX11Display(reach).Number();
}

// What a client sees of a Wayland compositor before it speaks: a socket that accepts.
UniqueFd ListeningCompositor(const std::string& path) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is value-initialised and copy stops one byte short of sun_path, so the path
    // stays zero-terminated and is cut if too long.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // Binding creates the socket file that the wayland-0 cases find under XDG_RUNTIME_DIR; a
    // failure is recorded, but the descriptor is still returned.
    EXPECT_EQ(bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd.Get(), 8), 0);
    return fd;
}

// A field left unset means the call failed or the key was missing, and the tests keep that apart
// from false or zero.
struct SessionView {
    std::optional<std::uint32_t> sessionId;
    std::optional<SessionAttributeBits> attributes;
    bool hasDictionary = false;
    std::optional<std::string> userName;
    std::optional<bool> onConsole;
};

SessionView ViewCallerSession(const LoginSessionCalls& calls) {
    SessionView view;
    SecuritySessionId id = 0;
    SessionAttributeBits attributes = 0;
    // Id and attributes are taken only on errSecSuccess; on failure both stay nullopt and match no
    // expected number.
    if (GetCallerSessionInfo(calls, &id, &attributes) == errSecSuccess) {
        view.sessionId = id;
        view.attributes = attributes;
    }
    // Under the Core Foundation Copy naming the caller owns the dictionary and releases it below;
    // null means no graphical session and leaves hasDictionary false.
    CFDictionaryRef session = CopyCallerSessionDictionary(calls);
    if (session == nullptr) {
        return view;
    }
    view.hasDictionary = true;
    auto name = static_cast<CFStringRef>(CFDictionaryGetValue(session, kCGSessionUserNameKey));
    if (name != nullptr) {
        view.userName = UTF8FromCFString(name);
    }
    auto onConsole =
        static_cast<CFBooleanRef>(CFDictionaryGetValue(session, kCGSessionOnConsoleKey));
    // A value of another type is not read as a boolean; onConsole then stays unset, and a case
    // that expects a flag fails.
    if (onConsole != nullptr && CFGetTypeID(onConsole) == CFBooleanGetTypeID()) {
        view.onConsole = CFBooleanGetValue(onConsole) != 0;
    }
    CFRelease(session);
    return view;
}

TEST(SessionAttributesTest, WithoutTheLoginManagerTheEnvironmentsDisplayTells) {
    AcceptingX11Display local(AcceptingX11Display::Reach::LocalSocket);
    AcceptingX11Display overTcp(AcceptingX11Display::Reach::Tcp);
    const int gone = FreeDisplayNumber(AcceptingX11Display::Reach::LocalSocket);
    const int goneOverTcp = FreeDisplayNumber(AcceptingX11Display::Reach::Tcp);
    // A number of -1 means no display could be set up, and every case below depends on these four.
    for (int number : {local.Number(), overTcp.Number(), gone, goneOverTcp}) {
        ASSERT_NE(number, -1);
    }
    nimbrel::testing::TempDir runtime;
    // This listener lives for the whole test; no socket named wayland-9 is ever made, which gives
    // the cases without a compositor.
    UniqueFd compositor = ListeningCompositor(runtime.Join("wayland-0"));
    const std::string localNumber = std::to_string(local.Number());
    const std::string tcpNumber = std::to_string(overTcp.Number());

    struct Case {
        std::string label;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        bool graphical;
        bool onConsole;
    };
    // graphical expects sessionHasGraphicAccess and a dictionary; onConsole expects the
    // dictionary's console flag. A display on the local socket counts as on console and one over
    // TCP does not; an empty, garbage or unresolvable display, or one without a listener, gives
    // nothing. A Wayland compositor that accepts makes the session graphical and on console even
    // beside a TCP display; without one, the TCP display still counts, off the console.
    const Case cases[] = {
        {"no display", std::nullopt, std::nullopt, false, false},
        {"empty display", "", "", false, false},
        {"local display", ":" + localNumber, std::nullopt, true, true},
        {"local socket display", "unix:" + localNumber + ".0", std::nullopt, true, true},
        {"display over TCP", "localhost:" + tcpNumber + ".0", std::nullopt, true, false},
        {"local display without a server", ":" + std::to_string(gone), std::nullopt, false, false},
        {"display over TCP without a server", "localhost:" + std::to_string(goneOverTcp),
         std::nullopt, false, false},
        {"unresolvable host", "nonexistent.invalid:0", std::nullopt, false, false},
        {"garbage", "garbage", std::nullopt, false, false},
        {"wayland only", std::nullopt, "wayland-0", true, true},
        {"wayland with a display over TCP", "localhost:" + tcpNumber, "wayland-0", true, true},
        {"wayland without a compositor", std::nullopt, "wayland-9", false, false},
        {"wayland without a compositor, a display over TCP", "localhost:" + tcpNumber, "wayland-9",
         true, false},
    };
    // Each case runs with the unset kernel audit session and with 7. The unset one adds
    // sessionIsRoot, so a local display expects sessionIsRoot | sessionHasGraphicAccess in the
    // first pass and sessionHasGraphicAccess alone under 7.
    for (std::uint32_t kernel : {kUnsetAudit, 7U}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.label + ", kernel audit session " + std::to_string(kernel));
            // Made inside the loop, so each case's variables are put back before the next case
            // sets its own.
            ScopedEnvironment environment;
            environment.Set("DISPLAY", c.display)
                .Set("WAYLAND_DISPLAY", c.wayland)
                .Set("XDG_RUNTIME_DIR", runtime.Path());
            // No sessions or display sessions are entered, so the login manager knows nothing of
            // the process and the answers come from the audit session and the environment.
            FakeLoginManager noLogind;
            noLogind.kernelAuditSession = kernel;

            SessionView view = ViewCallerSession(noLogind.Calls());
            EXPECT_EQ(view.sessionId, kernel);
            EXPECT_EQ(view.attributes, (kernel == kUnsetAudit ? sessionIsRoot : 0) |
                                           (c.graphical ? sessionHasGraphicAccess : 0));
            EXPECT_EQ(view.hasDictionary, c.graphical);
            if (c.graphical) {
                // Here the dictionary names the user who runs the test.
                EXPECT_EQ(view.userName, NameOfUser(getuid()));
                EXPECT_EQ(view.onConsole, c.onConsole);
            }
        }
    }
}

TEST(SessionAttributesTest, TheLoginManagersSessionTellsWhateverTheEnvironmentSays) {
    struct Case {
        const char* label;
        uid_t user;
        std::string type;
        std::optional<std::string> seat;
        bool remote;
        std::optional<std::string> auditLine;
        bool graphical;
        bool onConsole;
    };
    // Only x11 and wayland are graphical. onConsole follows seat0 and the remote flag, so remote
    // x11 is graphical but off the console; the session's user may be another one, or one without
    // a database entry.
    const Case cases[] = {
        {"local x11", 0, "x11", "seat0", false, "AUDIT=41\n", true, true},
        {"remote x11", 0, "x11", std::nullopt, true, "AUDIT=41\n", true, false},
        {"local wayland", 0, "wayland", "seat0", false, "AUDIT=41\n", true, true},
        {"text console", 0, "tty", "seat0", false, "AUDIT=41\n", false, false},
        {"ssh login", 0, "tty", std::nullopt, true, "AUDIT=41\n", false, false},
        {"x11 of another user", getuid() + 1, "x11", "seat0", false, "AUDIT=41\n", true, true},
        {"x11 of a user without entry", kUserWithoutEntry, "x11", "seat0", false, "AUDIT=41\n",
         true, true},
        {"x11 without an audit id", 0, "x11", "seat0", false, std::nullopt, true, true},
    };
    // A display that reaches no server and one that names a remote display, both without effect.
    for (const char* display : {":0", "remote.invalid:10.0"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", DISPLAY " + display);
            ScopedEnvironment environment;
            // WAYLAND_DISPLAY is removed, so only DISPLAY varies between the two passes.
            environment.Set("DISPLAY", display).Set("WAYLAND_DISPLAY", std::nullopt);
            FakeLoginManager logind;
            FakeLoginSessionState state;
            state.user = c.user;
            state.type = c.type;
            state.seat = c.seat;
            state.remote = c.remote;
            // The state file keeps logind's leading comment line; the AUDIT line follows only when
            // a case gives one.
            state.stateFile = "# This is private data. Do not parse.\n" + c.auditLine.value_or("");
            logind.sessions["c5"] = state;
            // The caller's uid maps to session c5, whose user may be another uid.
            logind.displaySessions[getuid()] = "c5";
            logind.kernelAuditSession = kUnsetAudit;

            SessionView view = ViewCallerSession(logind.Calls());
            // 41 comes from the AUDIT line; without one, the id is the kernel's unset audit
            // session.
            EXPECT_EQ(view.sessionId, c.auditLine ? 41U : kUnsetAudit);
            // The login manager's session is never the root session, even where the kernel
            // holds no audit session for it.
            EXPECT_EQ(view.attributes, c.graphical ? sessionHasGraphicAccess : 0);
            EXPECT_EQ(view.hasDictionary, c.graphical);
            if (c.graphical) {
                // The name is the session user's, not the caller's, and it is absent for
                // kUserWithoutEntry.
                EXPECT_EQ(view.userName, NameOfUser(c.user));
                EXPECT_EQ(view.onConsole, c.onConsole);
            }
        }
    }
}

TEST(SessionAttributesTest, OnlyTheCallersSessionIsKnownAndErrorsHaveTexts) {
    SessionAttributeBits attributes = 0;
    // Any id but callerSecuritySession is refused; the last check shows that this one is accepted
    // even with both outputs null.
    OSStatus status = SessionGetInfo(12345, nullptr, &attributes);
    EXPECT_EQ(status, errSessionInvalidId);
    // The text is owned and released; a status without a text, such as -1, gives null.
    CFStringRef text = SecCopyErrorMessageString(status, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(UTF8FromCFString(text), "The session id is not valid.");
    CFRelease(text);
    EXPECT_EQ(SecCopyErrorMessageString(-1, nullptr), nullptr);
    EXPECT_EQ(SessionGetInfo(callerSecuritySession, nullptr, nullptr), errSecSuccess);
}

TEST(SessionAttributesTest, AnUnreadableAuditSessionIsAFailureWithItsText) {
    FakeLoginManager noSession;
    // nullopt makes the audit session unreadable, which is reported as errSessionInternal rather
    // than as some id.
    noSession.kernelAuditSession = std::nullopt;
    SessionAttributeBits attributes = 0;
    OSStatus status = GetCallerSessionInfo(noSession.Calls(), nullptr, &attributes);
    EXPECT_EQ(status, errSessionInternal);
    CFStringRef text = SecCopyErrorMessageString(status, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(UTF8FromCFString(text), "The audit session of the process could not be read.");
    CFRelease(text);
}

}  // namespace
}  // namespace nimbrel::port
