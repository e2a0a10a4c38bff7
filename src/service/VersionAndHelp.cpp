#include "service/VersionAndHelp.h"

#include <cstdio>
#include <string_view>

namespace nimbrel::service {

namespace {

// NIMBREL_VERSION comes from the project's version in the top-level CMakeLists.txt.
constexpr const char* kVersionText = "NimbrelHelper " NIMBREL_VERSION "\n";

constexpr const char* kHelpText =
    R"(usage: NimbrelHelper
       NimbrelHelper --version | --help

The in-session helper of the Nimbrel agent: it answers the agent's requests about the login
session, the foreground application and the browser's active tab on a Unix-domain socket.

Nobody starts it by hand. The desktop starts it without arguments at every graphical login (XDG
autostart); it then listens on /tmp/nimbrel_helper_for_session_<audit session id>.socket and
replaces an older helper of the same session. Chromium, Google Chrome and Firefox start it as the
native-messaging host "com.tarnwell.nbinsessionhelper" of the Nimbrel extension; it then listens on
/tmp/nimbrel_helper_for_browser_<browser pid>_helperPID_<own pid>.socket and ends with the
browser. Other arguments are refused (exit status 1).

It logs to ~/Library/Logs/Nimbrel/nBInSessionHelper.log and reads the agent's configuration cache
/Library/Caches/Nimbrel/Config Cache/Config Cache.plist. nimbrel-query sends it a request by hand.

Options (only as the one argument):
  --version  prints the version
  --help     prints this text

See NimbrelHelper(8) and nimbrel-query(1).
)";

}  // namespace

std::optional<int> AnswerVersionOrHelp(int argc, const char* const* argv) {
    if (argc != 2) {
        return std::nullopt;
    }
    const std::string_view argument = argv[1];
    const char* text = argument == "--version" ? kVersionText
                       : argument == "--help"  ? kHelpText
                                               : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
}

}  // namespace nimbrel::service
