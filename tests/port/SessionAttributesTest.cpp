// The Security session attributes and the graphical session dictionary under the conditions the
// environment sets: no display, a local one, a remote one, a Wayland one.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "CFRuntime.h"
#include "port/CFNumber.h"
#include "port/CoreGraphicsSession.h"
#include "port/ScopedEnvironment.h"
#include "port/Security.h"

namespace {

using nimbrel::testing::ScopedEnvironment;

struct DisplayCase {
    const char* label;
    std::optional<std::string> display;
    std::optional<std::string> wayland;
    bool graphical;
    bool onConsole;
};

const DisplayCase kDisplayCases[] = {
    {"no display", std::nullopt, std::nullopt, false, false},
    {"empty display", "", "", false, false},
    {"local display", ":1", std::nullopt, true, true},
    {"local socket display", "unix:0.0", std::nullopt, true, true},
    {"remote display", "remote.example:10.0", std::nullopt, true, false},
    {"wayland only", std::nullopt, "wayland-0", true, true},
    {"wayland with a remote X display", "remote.example:10.0", "wayland-0", true, true},
};

std::string RealUserName() {
    passwd* entry = getpwuid(getuid());
    return entry != nullptr ? entry->pw_name : "";
}

bool OutsideLoginSession() {
    std::ifstream file("/proc/self/sessionid");
    std::string id;
    file >> id;
    return id == "4294967295";
}

TEST(SessionAttributesTest, CallerSessionAttributesFollowAuditSessionAndDisplay) {
    for (const DisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.label);
        ScopedEnvironment environment;
        environment.Set("DISPLAY", c.display).Set("WAYLAND_DISPLAY", c.wayland);
        SecuritySessionId id = 0;
        SessionAttributeBits attributes = 0;
        ASSERT_EQ(SessionGetInfo(callerSecuritySession, &id, &attributes), errSecSuccess);
        EXPECT_EQ((attributes & sessionHasGraphicAccess) != 0, c.graphical);
        EXPECT_EQ((attributes & sessionIsRoot) != 0, OutsideLoginSession());
        EXPECT_EQ(attributes & ~(sessionIsRoot | sessionHasGraphicAccess), 0U);
    }
}

TEST(SessionAttributesTest, OnlyTheCallersSessionIsKnownAndErrorsHaveTexts) {
    SessionAttributeBits attributes = 0;
    OSStatus status = SessionGetInfo(12345, nullptr, &attributes);
    EXPECT_EQ(status, errSessionInvalidId);
    CFStringRef text = SecCopyErrorMessageString(status, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(nimbrel::port::UTF8FromCFString(text), "The session id is not valid.");
    CFRelease(text);
    EXPECT_EQ(SecCopyErrorMessageString(-1, nullptr), nullptr);
    EXPECT_EQ(SessionGetInfo(callerSecuritySession, nullptr, nullptr), errSecSuccess);
}

TEST(SessionAttributesTest, SessionDictionaryExistsOnlyWithADisplay) {
    for (const DisplayCase& c : kDisplayCases) {
        SCOPED_TRACE(c.label);
        ScopedEnvironment environment;
        environment.Set("DISPLAY", c.display).Set("WAYLAND_DISPLAY", c.wayland);
        CFDictionaryRef session = CGSessionCopyCurrentDictionary();
        if (!c.graphical) {
            EXPECT_EQ(session, nullptr);
            continue;
        }
        ASSERT_NE(session, nullptr);
        auto name = static_cast<CFStringRef>(
            CFDictionaryGetValue(session, CFSTR("kCGSSessionUserNameKey")));
        EXPECT_EQ(nimbrel::port::UTF8FromCFString(name), RealUserName());
        auto onConsole = static_cast<CFBooleanRef>(
            CFDictionaryGetValue(session, CFSTR("kCGSSessionOnConsoleKey")));
        ASSERT_EQ(CFGetTypeID(onConsole), CFBooleanGetTypeID());
        EXPECT_EQ(CFBooleanGetValue(onConsole) != 0, c.onConsole);
        CFRelease(session);
    }
}

}  // namespace
