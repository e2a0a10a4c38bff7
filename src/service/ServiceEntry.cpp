/*
 * Starts the helper in a fixed order: answer version or help, ignore SIGPIPE, and start the logger
 * on a file in the user's library folder. It then derives the socket path from the audit session
 * and the arguments, and sets up browser native messaging when needed. Last it binds and listens
 * on the socket and runs the main run loop. Most failures after logging starts go through Stop,
 * which logs the reason and ends the process with status 1.
 */
#include "service/ServiceEntry.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "browser/BrowserNativeMessaging.h"
#include "logging/Logger.h"
#include "platform/AuditSession.h"
#include "platform/SystemErrorText.h"
#include "port/RunLoop.h"
#include "port/Socket.h"
#include "service/LogFileLocation.h"
#include "service/OwnSocketFile.h"
#include "service/PreviousInstance.h"
#include "service/ProcessExit.h"
#include "service/RunModeSelection.h"
#include "service/SocketAddress.h"
#include "service/SocketServer.h"
#include "service/TerminationSignal.h"
#include "service/VersionAndHelp.h"

namespace nimbrel::service {

namespace {

constexpr const char* kSource = "main";
constexpr int kListenBacklog = 16;
constexpr std::int32_t kMinimumSeverity = 2;
constexpr int kNoLibraryFolderStatus = 2;

[[noreturn]] void Stop(const std::string& message) {
    logging::LogError(kSource, message);
    ExitProcess(1);
}

[[noreturn]] void StopWithSystemError(const std::string& message) {
    Stop(message + platform::SystemErrorText(errno));
}

// The agent may go before its answer, and the browser may close its end of the pipe: each must
// cost one failed write, not the process. A socket can be told not to raise SIGPIPE
// (SO_NOSIGPIPE); a pipe cannot, so the process ignores the signal before it talks to anyone.
void IgnoreBrokenPipes() {
    signal(SIGPIPE, SIG_IGN);
}

void StartLogging(const std::string& libraryFolder) {
    logging::TheLogger().SetLogFile(HelperLogFilePath(libraryFolder));
    logging::TheLogger().EnableWriting();
}

void RemoveStaleSocketFile(const std::string& socketPath) {
    // A missing file is the normal case; any other failure is only logged, and bind then reports
    // its own error.
    if (unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
        logging::LogInfo(kSource, "Could not remove socket at path " + socketPath + ": " +
                                      platform::SystemErrorText(errno));
    }
}

[[noreturn]] void Listen(const std::string& socketPath) {
    int listeningSocket = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listeningSocket < 0) {
        StopWithSystemError("Could not create socket: ");
    }
    fcntl(listeningSocket, F_SETFD, FD_CLOEXEC);
    sockaddr_un address = MakeSocketAddress(socketPath);
    // QuitPreviousInstance runs before the socket file is removed and rebound; when it fails the
    // process ends with status 1 and no log line from here.
    if (!QuitPreviousInstance(socketPath)) {
        ExitProcess(1);
    }
    InstallHandleSIGTERMFromRunLoop(socketPath);
    RemoveStaleSocketFile(socketPath);
    if (bind(listeningSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        StopWithSystemError("Could not bind socket to address: ");
    }
    // Only after a successful bind is the file at this path this process's own.
    TheOwnSocketFile().Remember(socketPath);
    // The accept source exists before listen lets peers queue connections.
    if (!StartAccepting(listeningSocket)) {
        Stop("Could not create the accept source.");
    }
    if (listen(listeningSocket, kListenBacklog) != 0) {
        StopWithSystemError("Could not listen at socket: ");
    }
    logging::LogInfo(kSource, "The Nimbrel helper is listening on " + socketPath);
    CFRunLoopRun();
}

}  // namespace

int RunService(int argc, const char* const* argv) {
    if (std::optional<int> status = AnswerVersionOrHelp(argc, argv)) {
        return *status;
    }
    IgnoreBrokenPipes();
    logging::Logger& logger = logging::TheLogger();
    logger.Start();
    logger.SetMinimumSeverity(kMinimumSeverity);
    logger.SetOutputs(logging::LogOutput::File);

    std::optional<std::string> libraryFolder = FindUserLibraryFolder();
    // No log file is set yet, so this ends quietly with status 2 rather than through Stop.
    if (!libraryFolder) {
        return kNoLibraryFolderStatus;
    }
    StartLogging(*libraryFolder);

    std::optional<std::int32_t> sessionId = platform::GetAuditSessionIdentifier();
    if (!sessionId) {
        Stop("Could not read session id. Stopping.");
    }
    std::string socketPath = UserSessionSocketPath(*sessionId);
    RunMode runMode = RunMode::UserSession;
    if (!SetRunModeAndSocketPathFromArguments(argc, argv, socketPath, runMode)) {
        Stop("Failed to set run mode and socket path. Stopping.");
    }
    if (socketPath.empty()) {
        Stop("Got an empty socket path.");
    }
    // Native messaging is set up only once the mode is known, and is skipped in user-session mode.
    if (runMode == RunMode::NativeMessagingHost && !browser::InitializeNativeMessaging()) {
        Stop("Unable to initialize browser native messaging.");
    }
    // Listen never returns, so no return follows it.
    Listen(socketPath);
}

}  // namespace nimbrel::service
