#include "service/TerminationSignal.h"

#include <signal.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "logging/Logger.h"
#include "port/Dispatch.h"
#include "service/ProcessExit.h"

namespace nimbrel::service {

namespace {

// Process-wide: signal sources are never cancelled.
std::vector<dispatch_source_t>& SignalSources() {
    static std::vector<dispatch_source_t>& sources = *new std::vector<dispatch_source_t>;
    return sources;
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
    dispatch_source_set_event_handler(
        source, [signalNumber, handler = std::move(handler)] { handler(signalNumber); });
    dispatch_resume(source);
    SignalSources().push_back(source);
    return 0;
}

void InstallHandleSIGTERMFromRunLoop(const std::string& socketPath) {
    int result = InstallSignalHandler(SIGTERM, [socketPath](int signalNumber) {
        std::error_code error;
        std::filesystem::remove(socketPath, error);
        if (error) {
            logging::LogError("operator()",
                              "Could not remove socket " + socketPath + ": " + error.message());
        }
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
