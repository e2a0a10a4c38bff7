#include "service/TerminationSignal.h"

#include <signal.h>

#include <system_error>
#include <vector>

#include "logging/Logger.h"
#include "platform/DispatchClosures.h"
#include "port/Dispatch.h"
#include "service/OwnSocketFile.h"
#include "service/ProcessExit.h"

namespace nimbrel::service {

namespace {

// Process-wide: signal sources are never cancelled.
std::vector<dispatch_source_t>& SignalSources() {
    static std::vector<dispatch_source_t>& sources = *new std::vector<dispatch_source_t>;
    return sources;
}

// A newer instance that replaced this one has its own socket file at the path by now.
void RemoveOwnSocketFile(const std::string& socketPath) {
    constexpr const char* kHandlerSource = "operator()";
    const SocketFileRemoval removal = TheOwnSocketFile().RemoveIfOwn(socketPath);
    if (removal.outcome == SocketFileRemoval::Outcome::Failed) {
        logging::LogError(kHandlerSource, "Could not remove socket " + socketPath + ": " +
                                              std::generic_category().message(removal.error));
    } else if (removal.outcome == SocketFileRemoval::Outcome::NotOwn) {
        logging::LogInfo(kHandlerSource, "Left socket " + socketPath +
                                             " in place: it is not the one this helper bound.");
    }
}

}  // namespace

int InstallSignalHandler(int signalNumber, std::function<void(int)> handler) {
    signal(signalNumber, SIG_IGN);
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signalNumber), 0,
                               dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0));
    if (source == nullptr) {
        return -1;
    }
    platform::SetEventHandler(
        source, [signalNumber, handler = std::move(handler)] { handler(signalNumber); });
    dispatch_resume(source);
    SignalSources().push_back(source);
    return 0;
}

void InstallHandleSIGTERMFromRunLoop(const std::string& socketPath) {
    int result = InstallSignalHandler(SIGTERM, [socketPath](int signalNumber) {
        RemoveOwnSocketFile(socketPath);
        ExitProcess(128 + signalNumber);
    });
    if (result != 0) {
        logging::LogError("InstallHandleSIGTERMFromRunLoop",
                          "Unable to install SIGTERM signal handler, " + std::to_string(result));
    } else {
        logging::LogDebug("InstallHandleSIGTERMFromRunLoop",
                          "Successfully installed SIGTERM signal handler");
    }
}

}  // namespace nimbrel::service
