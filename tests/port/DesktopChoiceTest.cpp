// Which desktop a process asks: the Wayland compositor that its environment or its login session
// names, and the X server of DISPLAY beside it.

#include "DesktopChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "port/ScopedEnvironment.h"

namespace {

using nimbrel::port::ChooseDesktop;
using nimbrel::port::DesktopEnvironment;

TEST(DesktopChoiceTest, TheCompositorComesFromTheEnvironmentOrTheSessionType) {
    struct Case {
        const char* label;
        DesktopEnvironment environment;
        std::optional<std::string> waylandSocket;  // nothing: no Wayland desktop
        std::string failure;
        std::string x11Display;
    };
    // Worked cases: a relative WAYLAND_DISPLAY is joined to the runtime directory ("wayland-1"
    // gives /run/user/7/wayland-1), an absolute one is used as it is, and a "wayland" session type
    // with no variable falls back to wayland-0. A session type of "x11" alone yields no Wayland
    // choice, while the X display is reported whenever it is set.
    const Case cases[] = {
        {"an X session", {"", "/run/user/7", ":0", "", "x11"}, std::nullopt, "", ":0"},
        {"no session type and no variable", {"", "/run/user/7", "", "", ""}, std::nullopt, "", ""},
        {"WAYLAND_DISPLAY",
         {"wayland-1", "/run/user/7", "", "", ""},
         "/run/user/7/wayland-1",
         "",
         ""},
        {"WAYLAND_DISPLAY with Xwayland",
         {"wayland-1", "/run/user/7", ":1", "", ""},
         "/run/user/7/wayland-1",
         "",
         ":1"},
        {"an absolute WAYLAND_DISPLAY",
         {"/tmp/w/wayland-9", "/run/user/7", "", "", ""},
         "/tmp/w/wayland-9",
         "",
         ""},
        {"a Wayland session without the variable",
         {"", "/run/user/7", "", "", "wayland"},
         "/run/user/7/wayland-0",
         "",
         ""},
        {"no runtime directory",
         {"wayland-1", "", "", "", ""},
         "",
         "No socket for the Wayland display wayland-1: XDG_RUNTIME_DIR is not set",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto choice = ChooseDesktop(c.environment);
        EXPECT_EQ(choice.x11Display, c.x11Display);
        // ASSERT, so that the dereferences below run only when both sides agree that there is a
        // Wayland choice.
        ASSERT_EQ(choice.wayland.has_value(), c.waylandSocket.has_value());
        if (choice.wayland) {
            EXPECT_EQ(choice.wayland->socketPath, *c.waylandSocket);
            EXPECT_EQ(choice.wayland->failure, c.failure);
        }
    }
}

TEST(DesktopChoiceTest, TheLoginManagerIsAskedOnlyWithoutWaylandDisplay) {
    int asked = 0;
    // Counts calls to the session-type lookup, so the test can see whether it was made at all.
    auto type = [&asked] {
        ++asked;
        return std::string("wayland");
    };
    nimbrel::testing::ScopedEnvironment environment;
    environment.Set("WAYLAND_DISPLAY", "wayland-3");
    // While WAYLAND_DISPLAY is set the lookup is skipped and the session type left empty; once the
    // variable is cleared, the lookup runs exactly once.
    EXPECT_EQ(nimbrel::port::ProcessDesktopEnvironment(type).loginSessionType, "");
    EXPECT_EQ(asked, 0);
    environment.Set("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_EQ(nimbrel::port::ProcessDesktopEnvironment(type).loginSessionType, "wayland");
    EXPECT_EQ(asked, 1);
}

}  // namespace
