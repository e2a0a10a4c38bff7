// The workspace and Accessibility calls when no desktop can be reached, the reasons they give, and
// the arguments they refuse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "port/Accessibility.h"
#include "port/CFNumber.h"
#include "port/CFString.h"
#include "port/ScopedEnvironment.h"
#include "port/Workspace.h"
#include "port/X11TestDisplays.h"
#include "support/TempDir.h"

namespace {

using nimbrel::testing::ScopedEnvironment;

// Copies the current thread's last failure reason into a string and releases the copied reference;
// nullopt means no reason was recorded or it did not fit the 512-byte buffer with its terminator.
std::optional<std::string> LastFailureReason() {
    CFStringRef reason = NBWorkspaceCopyLastFailureReason();
    if (reason == nullptr) {
        return std::nullopt;
    }
    char text[512] = {};
    bool converted = CFStringGetCString(reason, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(reason);
    return converted ? std::optional<std::string>(text) : std::nullopt;
}

TEST(DesktopWithoutDisplayTest, EveryCallFailsAndSaysWhy) {
    // Names a display whose expected reason is Connection refused: no X server answers there.
    const std::string unused = nimbrel::testing::DisplayWithoutServer();
    // An empty runtime directory, so wayland-0 inside it has no socket and the expected reason
    // ends in No such file or directory.
    nimbrel::testing::TempDir runtime;
    const std::string noCompositor =
        "No Wayland compositor at " + runtime.Join("wayland-0") + ": No such file or directory";
    struct Case {
        const char* label;
        std::optional<std::string> display;
        std::optional<std::string> waylandDisplay;
        std::optional<std::string> runtimeDirectory;
        std::string reason;
    };
    // An empty DISPLAY counts as unset; a relative WAYLAND_DISPLAY needs XDG_RUNTIME_DIR while an
    // absolute path does not; when both a Wayland display and an X display fail, the Wayland
    // reason comes first, joined to the X reason by "; ".
    const Case cases[] = {
        {"no display at all", std::nullopt, std::nullopt, runtime.Path(),
         "No X display: DISPLAY is not set"},
        {"an empty DISPLAY", "", std::nullopt, runtime.Path(), "No X display: DISPLAY is not set"},
        {"a display name that is none", "garbage", std::nullopt, runtime.Path(),
         "DISPLAY=garbage does not name an X display"},
        {"no server at the display", unused, std::nullopt, runtime.Path(),
         "No X server at " + unused + ": Connection refused"},
        {"a Wayland display without a compositor", std::nullopt, "wayland-0", runtime.Path(),
         noCompositor},
        {"a Wayland display at a path without a compositor", std::nullopt,
         runtime.Join("wayland-0"), std::nullopt, noCompositor},
        {"a Wayland display without a runtime directory", std::nullopt, "wayland-0", std::nullopt,
         "No socket for the Wayland display wayland-0: XDG_RUNTIME_DIR is not set"},
        {"neither a compositor nor an X server", unused, "wayland-0", runtime.Path(),
         noCompositor + "; No X server at " + unused + ": Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnvironment environment;
        environment.Set("DISPLAY", c.display)
            .Set("WAYLAND_DISPLAY", c.waylandDisplay)
            .Set("XDG_RUNTIME_DIR", c.runtimeDirectory);

        // The Accessibility call, the workspace call and the attribute read below must each leave
        // the same reason for the same environment.
        EXPECT_FALSE(AXIsProcessTrustedWithOptions(nullptr));
        EXPECT_EQ(LastFailureReason(), c.reason);
        // Another thread's calls have their own reason.
        std::optional<std::string> otherThreadReason = "unset";
        // The new thread has made no call of its own, so it must find no reason at all.
        std::thread([&] { otherThreadReason = LastFailureReason(); }).join();
        EXPECT_EQ(otherThreadReason, std::nullopt);

        EXPECT_EQ(NBWorkspaceCopyFrontmostApplication(), nullptr);
        EXPECT_EQ(LastFailureReason(), c.reason);

        // Creating the element needs no desktop; only reading the focused window reaches for one
        // and fails.
        AXUIElementRef application = AXUIElementCreateApplication(getpid());
        ASSERT_NE(application, nullptr);
        EXPECT_EQ(CFGetTypeID(application), AXUIElementGetTypeID());
        // value starts non-null so that the test can see the failing call clear it.
        CFTypeRef value = kCFBooleanTrue;
        EXPECT_EQ(AXUIElementCopyAttributeValue(application, kAXFocusedWindowAttribute, &value),
                  kAXErrorCannotComplete);
        EXPECT_EQ(value, nullptr);
        EXPECT_EQ(LastFailureReason(), c.reason);
        // A call that fails for another cause does not report the last one's.
        EXPECT_EQ(AXUIElementCopyAttributeValue(application, CFSTR("AXRole"), &value),
                  kAXErrorAttributeUnsupported);
        EXPECT_EQ(LastFailureReason(), std::nullopt);
        CFRelease(application);
    }
}

TEST(DesktopWithoutDisplayTest, BadArgumentsAreRefused) {
    AXUIElementRef application = AXUIElementCreateApplication(getpid());
    CFTypeRef value = nullptr;
    EXPECT_EQ(AXUIElementCopyAttributeValue(nullptr, kAXTitleAttribute, &value),
              kAXErrorIllegalArgument);
    // An object of another type passed as the element is refused just like null.
    EXPECT_EQ(AXUIElementCopyAttributeValue(reinterpret_cast<AXUIElementRef>(kCFBooleanTrue),
                                            kAXTitleAttribute, &value),
              kAXErrorIllegalArgument);
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, nullptr, &value), kAXErrorIllegalArgument);
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, kAXTitleAttribute, nullptr),
              kAXErrorIllegalArgument);
    // A well-formed call for an attribute that is not supported reports that, not an illegal
    // argument, and leaves value null.
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, CFSTR("AXRole"), &value),
              kAXErrorAttributeUnsupported);
    EXPECT_EQ(value, nullptr);
    CFRelease(application);
}

TEST(RunningApplicationTest, NullAndForeignReferencesAnswerNothing) {
    // Both a null reference and an object of another type must answer -1 and no URL rather than be
    // read as an application.
    for (CFTypeRef reference : {static_cast<CFTypeRef>(nullptr), CFTypeRef(kCFBooleanTrue)}) {
        auto application = static_cast<NBRunningApplicationRef>(reference);
        EXPECT_EQ(NBRunningApplicationGetProcessIdentifier(application), -1);
        EXPECT_EQ(NBRunningApplicationCopyExecutableURL(application), nullptr);
    }
}

}  // namespace
