/*
 * Checks the foreground-application probe against a FakeDesktop: the text given for each
 * accessibility status code, the details GetForegroundApplicationDetails returns for each state
 * the fake is put in, and the warnings and errors it logs. Each case starts from a trusted desktop
 * whose frontmost application has a path, pid 4242 and a titled focused window, and its arrange
 * function changes only what the case is about. Details are the executable name, the pid as text
 * and the window title, or nothing when no frontmost application is found. A RepeatedReasonFilter
 * goes with every request and decides whether a reason the system gave for a failure is logged
 * after that failure's message.
 */
#include "probes/ForegroundApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "probes/FakeSystem.h"
#include "probes/ProbeLog.h"

namespace nimbrel::probes {
namespace {

using nimbrel::testing::FakeApplication;
using nimbrel::testing::FakeDesktop;
using nimbrel::testing::LogCapture;
using nimbrel::testing::TitleValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Any code outside the listed set, positive, -1 or one below the lowest listed code, gets the
// "Unknown" text with the code itself in parentheses.
TEST(AccessibilityErrorTextTest, EveryCodeHasItsTextAndOthersAreUnknown) {
    const std::pair<AXError, const char*> cases[] = {
        {0, "No error occurred."},
        {-25200, "A system error occurred, such as the failure to allocate an object."},
        {-25201, "An illegal argument was passed to the function."},
        {-25202, "The AXUIElementRef passed to the function is invalid."},
        {-25203, "The AXObserverRef passed to the function is not a valid observer."},
        {-25204,
         "Cannot complete because messaging failed or the target application communicating is "
         "busy or unresponsive."},
        {-25205, "The attribute is not supported by the AXUIElementRef."},
        {-25206, "The action is not supported by the AXUIElementRef."},
        {-25207, "The notification is not supported by the AXUIElementRef."},
        {-25208,
         "Function or method is not implemented (Process may not support the accessibility "
         "API)."},
        {-25209, "This notification has already been registered for."},
        {-25210, "Indicates that a notification is not registered yet."},
        {-25211, "The accessibility API is disabled."},
        {-25212, "The requested value or AXUIElementRef does not exist."},
        {-25213, "The parameterized attribute is not supported by the AXUIElementRef."},
        {-25214, "Not enough precision."},
        {-1, "Unknown Accessibility error code (-1)"},
        {1, "Unknown Accessibility error code (1)"},
        {-25215, "Unknown Accessibility error code (-25215)"},
    };
    for (const auto& [code, text] : cases) {
        // Streaming the code tags a failed row, so the mismatching entry can be found among the
        // table.
        EXPECT_EQ(AccessibilityErrorText(code), text) << code;
    }
}

// The prefixes follow the "LEVEL,source," form that WarningsAndErrors keeps; a reason is logged at
// the level of the message it follows.
const std::string kWarning = "WARN,GetForegroundApplicationDetails,";
const std::string kErrorPrefix = "ERROR,GetForegroundApplicationDetails,";
const std::string kNotTrusted =
    kErrorPrefix + "The Nimbrel helper process is not trusted by the Accessibility framework.";
const std::string kNoApplication = kWarning + "Got null pointer for frontmost application.";
const std::string kNoServer = "No X server at :987: Connection refused";

// A case's details of nullopt mean the probe returns nothing at all; messages are the expected
// warnings and errors in order.
struct Case {
    const char* label;
    std::function<void(FakeDesktop&)> arrange;
    std::optional<std::vector<std::string>> details;
    std::vector<std::string> messages;
};

const Case kCases[] = {
    {"a titled window", [](FakeDesktop&) {}, {{"Editor", "4242", "News, Weather"}}, {}},
    {"a non-ASCII title",
     [](FakeDesktop& d) { d.title = "Grüße — Окно"; },
     {{"Editor", "4242", "Grüße — Окно"}},
     {}},
    {"not trusted: Accessibility refuses, name and id still answer",
     [](FakeDesktop& d) {
         // Distrust alone still lets the name and pid be read; the focused-window failure is set
         // as well to show it is logged as a warning after the trust error.
         d.trusted = false;
         d.focusedWindowResult = kAXErrorAPIDisabled;
     },
     {{"Editor", "4242", ""}},
     {kNotTrusted, kWarning +
                       "Unable to fetch focussed window for application <Editor> (PID <4242>). The "
                       "accessibility API is disabled."}},
    {"no X server: its reason follows the error, once in the request",
     [](FakeDesktop& d) {
         // The same reason is given for two calls, yet the expected messages hold it once, after
         // the trust error, since the filter drops the repeat within one request.
         d.trusted = false;
         d.trustReason = kNoServer;
         // With no frontmost application the probe returns nullopt, and the missing-application
         // warning comes after the trust error and its reason.
         d.frontmost.reset();
         d.frontmostReason = kNoServer;
     },
     std::nullopt,
     {kNotTrusted, kErrorPrefix + kNoServer, kNoApplication}},
    {"each reason after the message it explains, at its level",
     [](FakeDesktop& d) {
         // Two different reasons each follow the message they explain: the trust reason as ERROR,
         // the frontmost reason as WARN.
         d.trusted = false;
         d.trustReason = "The X server at :5 did not answer within 1000 ms";
         d.frontmost.reset();
         d.frontmostReason = "The window manager has ended (stale _NET_ACTIVE_WINDOW)";
     },
     std::nullopt,
     {kNotTrusted, kErrorPrefix + "The X server at :5 did not answer within 1000 ms",
      kNoApplication, kWarning + "The window manager has ended (stale _NET_ACTIVE_WINDOW)"}},
    {"trusted, but no window manager",
     [](FakeDesktop& d) {
         // A trusted desktop gives no trust error, so only the missing-application warning and its
         // reason appear.
         d.frontmost.reset();
         d.frontmostReason = "No window manager runs on the X server at :5";
     },
     std::nullopt,
     {kNoApplication, kWarning + "No window manager runs on the X server at :5"}},
    {"no frontmost application, no reason given",
     [](FakeDesktop& d) { d.frontmost.reset(); },
     std::nullopt,
     {kNoApplication}},
    {"no executable, with the reason",
     [](FakeDesktop& d) {
         // Only the name is lost: pid and title still come back, the name becomes empty, and the
         // reason follows the warning.
         d.frontmost->executablePath.reset();
         d.executableReason = "Neither /proc/4242/exe nor /proc/4242/comm can be read";
     },
     {{"", "4242", "News, Weather"}},
     {kWarning + "Got null pointer for executable name. Replaced with empty string.",
      kWarning + "Neither /proc/4242/exe nor /proc/4242/comm can be read"}},
    {"no executable URL",
     [](FakeDesktop& d) { d.frontmost->executablePath.reset(); },
     {{"", "4242", "News, Weather"}},
     {kWarning + "Got null pointer for executable name. Replaced with empty string."}},
    {"an executable name that is not UTF-8",
     [](FakeDesktop& d) { d.frontmost->executablePath = "/opt/bin/Edit\xFFor"; },
     {{"", "4242", "News, Weather"}},
     {kWarning + "Got null pointer for executable name. Replaced with empty string."}},
    {"only the command name of another user's process",
     [](FakeDesktop& d) { d.frontmost->executablePath = "Editor"; },
     {{"Editor", "4242", "News, Weather"}},
     {}},
    {"no focused window",
     [](FakeDesktop& d) { d.focusedWindowResult = kAXErrorNoValue; },
     {{"Editor", "4242", ""}},
     {}},
    {"focused window cannot be read",
     [](FakeDesktop& d) {
         // The warning names the application and pid, then adds the AccessibilityErrorText for the
         // status; the reason follows as its own warning.
         d.focusedWindowResult = kAXErrorCannotComplete;
         d.focusedWindowReason = "Lost the connection to the X server at :5";
     },
     {{"Editor", "4242", ""}},
     {kWarning +
          "Unable to fetch focussed window for application <Editor> (PID <4242>). Cannot "
          "complete because messaging failed or the target application communicating is busy or "
          "unresponsive.",
      kWarning + "Lost the connection to the X server at :5"}},
    {"no focused window: no message, so no reason either",
     [](FakeDesktop& d) {
         // NoValue means no window is focused, which logs nothing, so the reason has no message to
         // follow and is not logged.
         d.focusedWindowResult = kAXErrorNoValue;
         d.focusedWindowReason = "The active window belongs to another application";
     },
     {{"Editor", "4242", ""}},
     {}},
    {"window without a title",
     [](FakeDesktop& d) {
         // A window with no title gives an empty title and no message.
         d.titleResult = kAXErrorNoValue;
         d.titleValue = TitleValue::None;
     },
     {{"Editor", "4242", ""}},
     {}},
    {"title cannot be read",
     [](FakeDesktop& d) {
         // A failed title read logs the status text and then the reason, while the title comes
         // back empty.
         d.titleResult = kAXErrorFailure;
         d.titleValue = TitleValue::None;
         d.titleReason = "No memory for the title";
     },
     {{"Editor", "4242", ""}},
     {kWarning +
          "Unable to read title attribute for frontmost window. A system error occurred, such as "
          "the failure to allocate an object.",
      kWarning + "No memory for the title"}},
    {"a title that is not a string",
     [](FakeDesktop& d) { d.titleValue = TitleValue::Number; },
     {{"Editor", "4242", ""}},
     {}},
};

TEST(ForegroundApplicationTest, AnswersAndMessagesForWhatTheSystemReports) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        FakeDesktop desktop;
        // Expected names are the last component of this path, "Editor", and the pid shows as
        // "4242".
        desktop.frontmost = FakeApplication{"/Applications/Editor.app/Contents/MacOS/Editor", 4242};
        desktop.title = "News, Weather";
        // Arranging after the defaults lets each case override only the fields it names.
        c.arrange(desktop);
        // A fresh log and filter per case keep messages and remembered reasons from leaking
        // between cases.
        LogCapture log;
        RepeatedReasonFilter reasons;
        EXPECT_EQ(GetForegroundApplicationDetails(desktop.Calls(), reasons), c.details);
        EXPECT_THAT(WarningsAndErrors(log), ElementsAreArray(c.messages));
        // When details come back, the fake must have recorded exactly one pid in
        // applicationElementPids, the frontmost application's.
        if (c.details) {
            EXPECT_THAT(desktop.applicationElementPids, ElementsAre(4242));
        }
    }
}

// One filter is kept across requests: a reason equal to the last logged one is dropped, a
// different one is logged, and a request that succeeds lets the next failure's reason be logged
// again, as requests 5 to 7 show.
TEST(ForegroundApplicationTest, AReasonIsLoggedOnceWhileItStaysTheSame) {
    const std::string noManager = "No window manager runs on the X server at :5";
    struct Request {
        std::optional<std::string> frontmostReason;  // nothing: the request succeeds
        std::vector<std::string> messages;
    };
    const Request requests[] = {
        {kNoServer, {kNoApplication, kWarning + kNoServer}},
        {kNoServer, {kNoApplication}},
        {kNoServer, {kNoApplication}},
        {noManager, {kNoApplication, kWarning + noManager}},
        {kNoServer, {kNoApplication, kWarning + kNoServer}},
        {std::nullopt, {}},
        {kNoServer, {kNoApplication, kWarning + kNoServer}},
    };
    // The filter and log outlive the loop so state carries from one request to the next.
    RepeatedReasonFilter reasons;
    LogCapture log;
    int number = 0;
    for (const Request& request : requests) {
        SCOPED_TRACE("request " + std::to_string(++number));
        FakeDesktop desktop;
        desktop.frontmost = FakeApplication{"/usr/bin/editor", 4242};
        if (request.frontmostReason) {
            desktop.frontmost.reset();
            desktop.frontmostReason = request.frontmostReason;
        }
        // The returned details are ignored; only what each request adds to the log is checked.
        GetForegroundApplicationDetails(desktop.Calls(), reasons);
        EXPECT_THAT(WarningsAndErrors(log), ElementsAreArray(request.messages));
    }
}

}  // namespace
}  // namespace nimbrel::probes
