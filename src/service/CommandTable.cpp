#include "service/CommandTable.h"

#include <unistd.h>

#include <string>

#include "browser/BrowserRequestRelay.h"
#include "logging/Logger.h"
#include "probes/ForegroundApplication.h"
#include "probes/SessionDetails.h"
#include "probes/SplashPresenter.h"
#include "service/ProcessExit.h"

namespace nimbrel::service {

namespace {

Answer Quit(const Command&) {
    logging::LogInfo("HandleRequest", "Received a request to quit. Exiting.");
    ExitProcess(0);
}

Answer GetParentPid(const Command&) {
    return std::vector<std::string>{std::to_string(getppid())};
}

Answer GetForegroundApplication(const Command&) {
    return probes::GetForegroundApplicationDetails();
}

Answer GetSessionDetails(const Command&) {
    return probes::GetCurrentSessionDetails();
}

Answer PresentSplash(const Command&) {
    bool started =
        probes::PresentSplash(probes::SplashPresentedFlag(), probes::kSplashApplicationName);
    return std::vector<std::string>{started ? "1" : "0"};
}

Answer GetActiveTabUrl(const Command&) {
    std::optional<std::string> url = browser::GetForegroundTabURL();
    if (!url) {
        logging::LogError("HandleRequest", "Could not determine active tab URL.");
        return std::nullopt;
    }
    return std::vector<std::string>{std::move(*url)};
}

Answer GetWebApp(const Command& command) {
    std::optional<std::string> data =
        browser::GetWebAppPerformance(command.Name, command.Arguments);
    if (!data) {
        logging::LogError("HandleRequest", "Could not determine web app performance data.");
        return std::nullopt;
    }
    return std::vector<std::string>{std::move(*data)};
}

}  // namespace

const CommandTable& ServiceCommands() {
    static const CommandTable& commands = *new CommandTable{
        {"quit", Quit},
        {"get-fgapp", GetForegroundApplication},
        {"get-session-details", GetSessionDetails},
        {"present-splash", PresentSplash},
        {"get-parent-pid", {GetParentPid, CommandPace::NeverWaits}},
        {"get-activetab-url", GetActiveTabUrl},
        {"get-webapp", GetWebApp},
    };
    return commands;
}

}  // namespace nimbrel::service
