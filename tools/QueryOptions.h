#pragma once

// The query client's command line.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace nimbrel::query {

// A browser exchange alone may take five seconds.
constexpr double kDefaultTimeoutSeconds = 10;

enum class Target {
    OwnSession,  // this login session's helper, else the one session helper this user may use
    Socket,      // a socket path given as is
    Session,     // another login session's helper
    Browser,     // the one running browser-hosted helper, or a list of them without a command
};

struct Options {
    Target target = Target::OwnSession;
    std::string socketPath;
    std::int32_t sessionId = 0;
    double timeoutSeconds = kDefaultTimeoutSeconds;
    bool raw = false;
    bool help = false;
    // The command and its arguments; empty only with Target::Browser, which then lists the helpers.
    std::vector<std::string> request;
};

struct UsageError {
    std::string message;  // names the option or value that is wrong
};

std::variant<Options, UsageError> ParseOptions(int argc, char** argv);

const char* UsageText();

}  // namespace nimbrel::query
