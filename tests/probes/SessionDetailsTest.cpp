/*
 * Checks GetCurrentSessionDetails and GetSessionUserName against a FakeSession. The details are
 * six strings in order: session id, root flag, graphics flag, console flag, user name and uid,
 * with flags as "0" or "1". Each case breaks one answer of the fake and expects the values that
 * depend on it to stay empty and the reason to be logged as an error.
 */
#include "probes/SessionDetails.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "probes/FakeSystem.h"
#include "probes/ProbeLog.h"

namespace nimbrel::probes {
namespace {

using nimbrel::testing::FakeSession;
using nimbrel::testing::LogCapture;
using ::testing::ElementsAreArray;

// The uid is the one the test process runs under, and it is reported only when the user name was
// found.
const std::string kUid = std::to_string(getuid());
const std::string kError = "ERROR,GetCurrentSessionDetails,";

struct SessionCase {
    const char* label;
    std::function<void(FakeSession&)> arrange;
    std::vector<std::string> details;
    std::vector<std::string> messages;
};

// With graphicalSessionCopies at 1, the user name read takes the only copy and the console read
// finds none, so only the console flag is empty.
const SessionCase kSessionCases[] = {
    {"user session with graphics on the console",
     [](FakeSession&) {},
     {"100", "0", "1", "1", "jdoe", kUid},
     {}},
    {"root session away from the console, non-ASCII user name",
     [](FakeSession& s) {
         // A root session without graphics away from the console gives "1", "0", "0" for the three
         // flags.
         s.auditSessionId = -1;
         s.attributes = sessionIsRoot;
         s.onConsole = false;
         s.userName = "zoë";
     },
     {"-1", "1", "0", "0", "zoë", kUid},
     {}},
    {"no audit session id",
     [](FakeSession& s) { s.auditSessionId.reset(); },
     {"", "", "", "", "", ""},
     {kError + "Unable to determine identifier for session."}},
    {"no graphical session",
     [](FakeSession& s) { s.graphicalSessionCopies = 0; },
     {"100", "", "", "", "", ""},
     {kError + "Unable to determine username for session."}},
    {"session without a user name",
     [](FakeSession& s) { s.userName.reset(); },
     {"100", "", "", "", "", ""},
     {"ERROR,GetDictionaryValueIfTypeMatches,Could not read key kCGSSessionUserNameKey from "
      "dictionary",
      kError + "Unable to determine username for session."}},
    {"security session query fails with a text",
     [](FakeSession& s) {
         // A failed session-info query empties only the root and graphics flags; when no status
         // text exists, the logged message carries a placeholder instead.
         s.sessionInfoStatus = errSessionInternal;
         s.statusText = "Internal failure.";
     },
     {"100", "", "", "1", "jdoe", kUid},
     {kError + "Could not get session info: Internal failure."}},
    {"security session query fails without a text",
     [](FakeSession& s) { s.sessionInfoStatus = -12345; },
     {"100", "", "", "1", "jdoe", kUid},
     {kError + "Could not get session info: <Could not fetch error description>"}},
    {"session dictionary gone by the second look",
     [](FakeSession& s) { s.graphicalSessionCopies = 1; },
     {"100", "0", "1", "", "jdoe", kUid},
     {kError + "Failed to get session dictionary."}},
    {"session dictionary without the console key",
     [](FakeSession& s) { s.onConsole.reset(); },
     {"100", "0", "1", "", "jdoe", kUid},
     {"ERROR,GetDictionaryValueIfTypeMatches,Could not read key kCGSSessionOnConsoleKey from "
      "dictionary",
      kError + "Failed to retrieve console status."}},
};

// Without a session id everything is empty; without a user name everything after the id is empty.
TEST(SessionDetailsTest, EachUnknownValueStaysEmptyWithItsReasonLogged) {
    for (const SessionCase& c : kSessionCases) {
        SCOPED_TRACE(c.label);
        FakeSession session;
        c.arrange(session);
        LogCapture log;
        EXPECT_THAT(GetCurrentSessionDetails(session.Calls()), ElementsAreArray(c.details));
        EXPECT_THAT(WarningsAndErrors(log), ElementsAreArray(c.messages));
    }
}

// GetSessionUserName returns nullopt when no graphical session dictionary is handed out, and logs
// nothing for it, unlike the details call.
TEST(SessionDetailsTest, UserNameNeedsAGraphicalSessionButNoMessage) {
    FakeSession session;
    LogCapture log;
    EXPECT_EQ(GetSessionUserName(session.Calls()), "jdoe");
    session.graphicalSessionCopies = 0;
    EXPECT_EQ(GetSessionUserName(session.Calls()), std::nullopt);
    EXPECT_THAT(log.NewMessages(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace nimbrel::probes
