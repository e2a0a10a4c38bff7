#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "service/RunModeSelection.h"

namespace nimbrel::service {
namespace {

struct RunModeCase {
    std::vector<const char*> arguments;
    RunMode mode;
    bool goesOn;
    std::string socketPath;
};

TEST(RunModeSelectionTest, ArgumentsDecideModeAndSocketPath) {
    const std::string session = UserSessionSocketPath(100);
    const std::string browser = NativeMessagingSocketPath(getppid(), getpid());
    const std::vector<RunModeCase> cases = {
        {{}, RunMode::UserSession, true, session},
        {{"chrome-extension://abc/"}, RunMode::NativeMessagingHost, true, browser},
        {{"chrome-extension:"}, RunMode::NativeMessagingHost, true, browser},
        {{"/path/manifest.json", "{d93e6b12-0a4f-47c8-b5e1-7c28a4f03d69}"},
         RunMode::NativeMessagingHost,
         true,
         browser},
        {{"/path/manifest.json", "{8c41f0a7-5e92-4b3d-a17c-3f60d2e9b845}"},
         RunMode::NativeMessagingHost,
         true,
         browser},
        {{"/path/manifest.json", "{D93E6B12-0A4F-47C8-B5E1-7C28A4F03D69}"},
         RunMode::Debug,
         false,
         "/path/manifest.json"},
        {{"xchrome-extension://abc/"}, RunMode::Debug, false, "xchrome-extension://abc/"},
        {{"/tmp/x.socket"}, RunMode::Debug, false, "/tmp/x.socket"},
    };
    for (const RunModeCase& testCase : cases) {
        std::vector<const char*> argv{"/path/of/program"};
        argv.insert(argv.end(), testCase.arguments.begin(), testCase.arguments.end());
        SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
        std::string socketPath = session;
        RunMode mode = RunMode::Unknown;
        EXPECT_EQ(SetRunModeAndSocketPathFromArguments(static_cast<int>(argv.size()), argv.data(),
                                                       socketPath, mode),
                  testCase.goesOn);
        EXPECT_EQ(mode, testCase.mode);
        EXPECT_EQ(socketPath, testCase.socketPath);
    }
}

TEST(RunModeSelectionTest, SocketPathsCarryTheirNumbersInSignedDecimal) {
    EXPECT_EQ(UserSessionSocketPath(100), "/tmp/nimbrel_helper_for_session_100.socket");
    EXPECT_EQ(UserSessionSocketPath(-1), "/tmp/nimbrel_helper_for_session_-1.socket");
    EXPECT_EQ(NativeMessagingSocketPath(812, 900),
              "/tmp/nimbrel_helper_for_browser_812_helperPID_900.socket");
}

}  // namespace
}  // namespace nimbrel::service
