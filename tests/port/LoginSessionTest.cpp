// Which session the process is reported in, and its audit id: the login manager's session of the
// process, else its user's display session, else the kernel's audit session; and what the port
// takes from the login manager's description of a session.

#include "LoginSession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "CallerSession.h"
#include "port/FakeLoginManager.h"

namespace nimbrel::port {
namespace {

using nimbrel::testing::FakeLoginManager;
using nimbrel::testing::FakeLoginSessionState;

// The largest 32-bit value, which the cases call the kernel's unset id; it is expected back
// unchanged, like any other kernel id.
constexpr std::uint32_t kUnset = 4294967295U;

// A local x11 session at seat0 for the process's own user, whose state file carries an AUDIT line
// only when an audit id is given; the audit ids the tests expect come from that line.
FakeLoginSessionState GraphicalSessionWithAudit(const std::optional<std::string>& audit) {
    FakeLoginSessionState state;
    state.user = getuid();
    state.type = "x11";
    state.seat = "seat0";
    state.remote = false;
    state.stateFile = "# This is private data. Do not parse.\nUID=0\nTYPE=x11\n";
    if (audit) {
        *state.stateFile += "AUDIT=" + *audit + "\n";
    }
    return state;
}

// When the chosen session's state file has no AUDIT line, the audit id comes from the kernel and
// not from another session: own session c3 gives 7, not c2's 202. An own session that logind has
// no state for, such as "c9", makes the fake answer -ENXIO, and the lookup moves on to the display
// session. An unusable display session id ends the search with no session and the kernel's id.
TEST(LoginSessionTest, TheOwnSessionComesFirstThenTheDisplaySessionThenTheKernel) {
    struct Case {
        const char* label;
        std::optional<std::string> ownSession;
        std::optional<std::string> displaySession;
        std::optional<std::uint32_t> kernel;
        std::optional<std::string> expectedSession;
        std::optional<std::uint32_t> expectedAudit;
    };
    // Sessions known to the fake logind: "c1" with audit id 101, "c2" with 202, "c3" without one.
    const Case cases[] = {
        {"own session before the display session", "c1", "c2", 7, "c1", 101},
        {"display session of a process in none", std::nullopt, "c2", 7, "c2", 202},
        {"own session logind keeps no state for", "c9", "c2", 7, "c2", 202},
        {"own session id logind would not give", "../c1", "c2", 7, "c2", 202},
        {"display session id logind would not give", std::nullopt, "c2/../c1", 7, std::nullopt, 7},
        {"own session without an audit id", "c3", "c2", 7, "c3", 7},
        {"no session: the kernel's", std::nullopt, std::nullopt, 7, std::nullopt, 7},
        {"no session: the kernel's unset id", std::nullopt, std::nullopt, kUnset, std::nullopt,
         kUnset},
        {"no session and no kernel id", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"own session and no kernel id", "c1", std::nullopt, std::nullopt, "c1", 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh fake for each case; the calls made from it point back at this object, so it has
        // to live as long as they are used in the iteration.
        FakeLoginManager logind;
        logind.sessions["c1"] = GraphicalSessionWithAudit("101");
        logind.sessions["c2"] = GraphicalSessionWithAudit("202");
        logind.sessions["c3"] = GraphicalSessionWithAudit(std::nullopt);
        logind.ownSession = c.ownSession;
        if (c.displaySession) {
            // Stored under the process's own uid, the only user whose display session is looked
            // up.
            logind.displaySessions[getuid()] = *c.displaySession;
        }
        logind.kernelAuditSession = c.kernel;
        LoginSessionCalls calls = logind.Calls();

        std::optional<LoginSession> session = FindLoginSession(calls);
        EXPECT_EQ(session ? std::optional(session->id) : std::nullopt, c.expectedSession);
        EXPECT_EQ(CallerAuditSessionId(calls), c.expectedAudit);
    }
}

TEST(LoginSessionTest, OnlyTheDisplaySessionOfTheProcesssOwnUserCounts) {
    FakeLoginManager logind;
    logind.sessions["c2"] = GraphicalSessionWithAudit("202");
    // The session is stored under another user's uid, so no session is found and the audit id
    // falls back to the kernel's 7.
    logind.displaySessions[getuid() + 1] = "c2";
    logind.kernelAuditSession = 7;
    EXPECT_FALSE(FindLoginSession(logind.Calls()));
    EXPECT_EQ(CallerAuditSessionId(logind.Calls()), 7U);
}

TEST(LoginSessionTest, TypeSeatAndRemoteFlagMakeAGraphicalSessionOnTheConsole) {
    struct Case {
        const char* label;
        std::optional<std::string> type;
        std::optional<std::string> seat;
        std::optional<bool> remote;
        bool graphical;
        bool onConsole;
    };
    // Graphical only for a type of exactly "x11" or "wayland"; a capitalised "X11" does not count.
    // On the console needs a non-empty seat and a remote flag known to be false.
    const Case cases[] = {
        {"local x11", "x11", "seat0", false, true, true},
        {"local wayland", "wayland", "seat0", false, true, true},
        {"remote x11", "x11", std::nullopt, true, true, false},
        {"remote x11 at a seat", "x11", "seat0", true, true, false},
        {"x11 without a seat", "x11", std::nullopt, false, true, false},
        {"x11 with an empty seat", "x11", "", false, true, false},
        {"x11 whose remote flag is unknown", "x11", "seat0", std::nullopt, true, false},
        {"text console", "tty", "seat0", false, false, true},
        {"ssh login", "tty", std::nullopt, true, false, false},
        {"unspecified type", "unspecified", "seat0", false, false, true},
        {"mir", "mir", "seat0", false, false, true},
        {"no type", std::nullopt, "seat0", false, false, true},
        {"type in capitals", "X11", "seat0", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeLoginManager logind;
        FakeLoginSessionState state = GraphicalSessionWithAudit("101");
        // The state file still says UID=0, so the expected 4242 shows that the user comes from
        // sd_session_get_uid, not from the file.
        state.user = 4242;
        state.type = c.type;
        state.seat = c.seat;
        state.remote = c.remote;
        logind.sessions["c1"] = state;
        logind.ownSession = "c1";

        std::optional<LoginSession> session = FindLoginSession(logind.Calls());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->graphical, c.graphical);
        EXPECT_EQ(session->onConsole, c.onConsole);
        EXPECT_EQ(session->user, 4242U);
        // This id comes from the AUDIT=101 line that GraphicalSessionWithAudit put in the state
        // file.
        EXPECT_EQ(session->auditSessionId, 101U);
    }
}

}  // namespace
}  // namespace nimbrel::port
