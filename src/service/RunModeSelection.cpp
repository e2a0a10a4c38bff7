/*
 * Derives the helper's socket path from its session, or from the browser's and its own process
 * ids, and chooses the run mode from argv. A Chromium origin as first argument or a listed Firefox
 * id as second selects native messaging. No argument keeps the user session, and anything else is
 * logged and refused.
 */
#include "service/RunModeSelection.h"

#include <unistd.h>

#include "logging/Logger.h"

namespace nimbrel::service {

namespace {

constexpr const char* kChromiumOriginPrefix = "chrome-extension:";

bool IsFirefoxExtensionId(const std::string& argument) {
    for (const char* id : kFirefoxExtensionIds) {
        if (argument == id) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string UserSessionSocketPath(std::int32_t auditSessionId) {
    // Session 100007 gives "/tmp/nimbrel_helper_for_session_100007.socket".
    return "/tmp/nimbrel_helper_for_session_" + std::to_string(auditSessionId) + ".socket";
}

std::string NativeMessagingSocketPath(long browserPid, long helperPid) {
    return "/tmp/nimbrel_helper_for_browser_" + std::to_string(browserPid) + "_helperPID_" +
           std::to_string(helperPid) + ".socket";
}

bool SetRunModeAndSocketPathFromArguments(int argc, const char* const* argv,
                                          std::string& socketPath, RunMode& runMode) {
    constexpr const char* source = "SetRunModeAndSocketPathFromArguments";
    runMode = RunMode::UserSession;
    // With no arguments the mode is UserSession and the caller's path stays as it was.
    if (argc < 2) {
        return true;
    }
    const std::string first = argv[1];
    const std::string parent = std::to_string(getppid());
    if (first.rfind(kChromiumOriginPrefix, 0) == 0) {
        logging::LogDebug(source,
                          "Running as native messaging host for Chrome process <" + parent + ">");
        // The parent process id names the browser, and the helper's own id keeps the path of each
        // host apart.
        socketPath = NativeMessagingSocketPath(getppid(), getpid());
        runMode = RunMode::NativeMessagingHost;
    } else if (argc >= 3 && IsFirefoxExtensionId(argv[2])) {
        logging::LogDebug(source,
                          "Running as native messaging host for Firefox process <" + parent + ">");
        socketPath = NativeMessagingSocketPath(getppid(), getpid());
        runMode = RunMode::NativeMessagingHost;
    }
    // Every other argument list ends here: the mode becomes Debug with the first argument as path,
    // and the check below refuses it.
    if (runMode != RunMode::NativeMessagingHost) {
        runMode = RunMode::Debug;
        socketPath = first;
        logging::LogDebug(source, "Using fixed socket location: " + first);
    }
    if (runMode == RunMode::Debug) {
        std::string arguments;
        for (int index = 0; index < argc; ++index) {
            arguments += std::string(" <") + argv[index] + ">";
        }
        logging::LogError(source, "Unsupported launch argument configuration: " + arguments);
        return false;
    }
    return true;
}

}  // namespace nimbrel::service
