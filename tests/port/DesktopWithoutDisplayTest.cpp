// The workspace and Accessibility calls when no X display can be reached, and the arguments they
// refuse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "port/Accessibility.h"
#include "port/CFNumber.h"
#include "port/ScopedEnvironment.h"
#include "port/Workspace.h"

namespace {

using nimbrel::testing::ScopedEnvironment;

class DesktopWithoutDisplayTest : public ::testing::Test {
  protected:
    DesktopWithoutDisplayTest() { _environment.Set("DISPLAY", std::nullopt); }

    ScopedEnvironment _environment;
};

TEST_F(DesktopWithoutDisplayTest, NothingIsInFrontAndNothingCanBeAsked) {
    EXPECT_EQ(NBWorkspaceCopyFrontmostApplication(), nullptr);
    EXPECT_FALSE(AXIsProcessTrustedWithOptions(nullptr));

    AXUIElementRef application = AXUIElementCreateApplication(getpid());
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(CFGetTypeID(application), AXUIElementGetTypeID());
    CFTypeRef value = kCFBooleanTrue;
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, kAXFocusedWindowAttribute, &value),
              kAXErrorCannotComplete);
    EXPECT_EQ(value, nullptr);
    CFRelease(application);
}

TEST_F(DesktopWithoutDisplayTest, BadArgumentsAreRefused) {
    AXUIElementRef application = AXUIElementCreateApplication(getpid());
    CFTypeRef value = nullptr;
    EXPECT_EQ(AXUIElementCopyAttributeValue(nullptr, kAXTitleAttribute, &value),
              kAXErrorIllegalArgument);
    EXPECT_EQ(AXUIElementCopyAttributeValue(reinterpret_cast<AXUIElementRef>(kCFBooleanTrue),
                                            kAXTitleAttribute, &value),
              kAXErrorIllegalArgument);
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, nullptr, &value), kAXErrorIllegalArgument);
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, kAXTitleAttribute, nullptr),
              kAXErrorIllegalArgument);
    EXPECT_EQ(AXUIElementCopyAttributeValue(application, CFSTR("AXRole"), &value),
              kAXErrorAttributeUnsupported);
    EXPECT_EQ(value, nullptr);
    CFRelease(application);
}

TEST(RunningApplicationTest, NullAndForeignReferencesAnswerNothing) {
    for (CFTypeRef reference : {static_cast<CFTypeRef>(nullptr), CFTypeRef(kCFBooleanTrue)}) {
        auto application = static_cast<NBRunningApplicationRef>(reference);
        EXPECT_EQ(NBRunningApplicationGetProcessIdentifier(application), -1);
        EXPECT_EQ(NBRunningApplicationCopyExecutableURL(application), nullptr);
    }
}

}  // namespace
