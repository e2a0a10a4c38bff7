/*
 * Checks where the splash application is looked for and how it is opened at most once through a
 * FakeLauncher. SplashApplicationPath replaces the last component of the helper's executable path
 * with the splash name. The fixture makes a temporary helper folder with a blank in its name and
 * points the launcher's executable path there. The splash is installed as a directory only when a
 * test asks. The shared atomic flag is set only by a successful open, so later calls do nothing,
 * concurrent calls open once, and a failed open can be retried.
 */
#include "probes/SplashPresenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemErrorText.h"
#include "probes/FakeSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace nimbrel::probes {
namespace {

using nimbrel::testing::LogCapture;
using nimbrel::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A path without a slash yields the bare name, and "/helper" keeps its leading slash.
TEST(SplashApplicationPathTest, TheNameReplacesTheExecutablesFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"/A/B/Contents/MacOS/helper", "/A/B/Contents/MacOS/nBSplash.app"},
        {"/Folder With Blank/MacOS/helper", "/Folder With Blank/MacOS/nBSplash.app"},
        {"/helper", "/nBSplash.app"},
        {"helper", "nBSplash.app"},
    };
    for (const auto& [executable, expected] : cases) {
        EXPECT_EQ(SplashApplicationPath(executable, kSplashApplicationName), expected);
    }
}

// A helper folder (with a blank in its path) where the splash application may be installed.
class SplashPresenterTest : public ::testing::Test {
  protected:
    // _splash is the path SplashApplicationPath derives from the launcher's executable path, so
    // Present looks exactly there.
    SplashPresenterTest() {
        _folder = _temp.Join("Helper Folder");
        mkdir(_folder.c_str(), 0700);
        _splash = _folder + "/nBSplash.app";
        _launcher.executablePath = _folder + "/NimbrelHelper";
    }

    bool Present() { return PresentSplash(_presented, kSplashApplicationName, _launcher.Calls()); }
    // The splash is a bundle, so installing it means creating its directory.
    void InstallSplash() { ASSERT_EQ(mkdir(_splash.c_str(), 0700), 0); }

    TempDir _temp;
    std::string _folder;
    std::string _splash;
    nimbrel::testing::FakeLauncher _launcher;
    std::atomic<bool> _presented{false};
    // Debug level is kept so Run's "Running" line can be checked.
    LogCapture _log{logging::Severity::Debug};
};

// A missing splash logs an error with its path and leaves the flag clear; once installed it opens,
// and a third call returns false, logs nothing and opens nothing more.
TEST_F(SplashPresenterTest, OpensOnceAndOnlyWhenInstalled) {
    EXPECT_FALSE(Present());
    EXPECT_FALSE(_presented);
    EXPECT_THAT(_log.NewMessages(),
                ElementsAre("ERROR,Run,File does not exist at <" + _splash + ">"));

    InstallSplash();
    EXPECT_TRUE(Present());
    EXPECT_TRUE(_presented);
    EXPECT_THAT(_log.NewMessages(), ElementsAre("DEBUG,Run,Running nBSplash.app"));

    EXPECT_FALSE(Present());
    EXPECT_THAT(_log.NewMessages(), IsEmpty());
    EXPECT_THAT(_launcher.openedPaths, ElementsAre(_splash));
}

// Without the executable path there is no place to look, so nothing is logged or opened.
TEST_F(SplashPresenterTest, WithoutTheExecutablePathNothingHappens) {
    InstallSplash();
    _launcher.executablePath.reset();
    EXPECT_FALSE(Present());
    EXPECT_FALSE(_presented);
    EXPECT_THAT(_log.NewMessages(), IsEmpty());
    EXPECT_THAT(_launcher.openedPaths, IsEmpty());
}

// The latch releases all 16 threads together so they race on the flag, and exactly one Run returns
// true.
TEST_F(SplashPresenterTest, OfManyRequestsAtOnceOneOpens) {
    InstallSplash();
    constexpr int kRequests = 16;
    std::atomic<int> opened{0};
    std::latch allStarted(kRequests);
    std::vector<std::thread> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.emplace_back([&] {
            allStarted.arrive_and_wait();
            opened += probes::Run(_presented, _splash, _launcher.Calls()) ? 1 : 0;
        });
    }
    for (std::thread& request : requests) {
        request.join();
    }
    EXPECT_EQ(opened, 1);
    EXPECT_THAT(_launcher.openedPaths, ElementsAre(_splash));
}

// A failed open logs the system text and leaves the flag clear, so the next attempt opens and the
// launcher keeps one opened path.
TEST_F(SplashPresenterTest, AFailedStartLeavesTheFlagClear) {
    InstallSplash();
    _launcher.openToolError = ENOENT;
    EXPECT_FALSE(probes::Run(_presented, _splash, _launcher.Calls()));
    EXPECT_FALSE(_presented);
    EXPECT_THAT(_log.NewMessages(), ElementsAre("DEBUG,Run,Running nBSplash.app",
                                                "ERROR,Run,Could not open <" + _splash +
                                                    ">: " + platform::SystemErrorText(ENOENT)));

    _launcher.openToolError = 0;
    EXPECT_TRUE(probes::Run(_presented, _splash, _launcher.Calls()));
    EXPECT_THAT(_launcher.openedPaths, ElementsAre(_splash));
}

}  // namespace
}  // namespace nimbrel::probes
