#include "service/CommandTable.h"

#include <unistd.h>

#include <string>
#include <unordered_map>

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

Answer GetParentPid(const Command&) { return std::vector<std::string>{std::to_string(getppid())}; }

Answer GetForegroundApplication(const Command&) {
    return probes::GetForegroundApplicationDetails();
}

Answer GetSessionDetails(const Command&) { return probes::GetCurrentSessionDetails(); }

Answer PresentSplash(const Command&) {
    bool started =
        probes::PresentSplash(probes::SplashPresentedFlag(), probes::kSplashApplicationName);
    return std::vector<std::string>{started ? "1" : "0"};
}

using CommandTableMap = std::unordered_map<std::string_view, CommandHandler>;

const CommandTableMap& Commands() {
    static const CommandTableMap& commands = *new CommandTableMap{
        {"quit", Quit},
        {"get-fgapp", GetForegroundApplication},
        {"get-session-details", GetSessionDetails},
        {"present-splash", PresentSplash},
        {"get-parent-pid", GetParentPid},
    };
    return commands;
}

}  // namespace

const CommandHandler* FindCommandHandler(std::string_view name) {
    auto found = Commands().find(name);
    return found == Commands().end() ? nullptr : &found->second;
}

}  // namespace nimbrel::service
