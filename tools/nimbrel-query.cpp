// nimbrel-query: sends one version-1 request to a running helper and prints the answer for people,
// or for scripts with --raw. `nimbrel-query --help` tells how to use it and what its exit status
// means.

#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>
#include <variant>
#include <vector>

#include "AnswerOutput.h"
#include "ExitStatus.h"
#include "HelperExchange.h"
#include "HelperSockets.h"
#include "QueryOptions.h"
#include "SocketChoice.h"
#include "SocketListing.h"

namespace {

using namespace nimbrel::query;

constexpr const char* kProgram = "nimbrel-query: ";

// The protocol version "1" comes first, then each field after a comma: {"status", "x"} becomes
// "1,status,x".
std::string RequestText(const std::vector<std::string>& request) {
    std::string text = "1";
    for (const std::string& field : request) {
        text += "," + field;
    }
    return text;
}

// Every socket file is listed, dead helpers and other users' helpers included, with no filter like
// the one used when choosing a helper.
int ListBrowserHelpers() {
    std::vector<BrowserSocket> sockets = FindBrowserSockets();
    if (sockets.empty()) {
        std::cerr << kProgram << "no browser-hosted helper has a socket file\n";
        return kNoHelper;
    }
    std::cout << BrowserSocketLines(sockets, "");
    return kAnswered;
}

// The helper's peer rule, seen from outside: it answers nobody but root and its own user. An
// empty answer to anyone else is taken for a refusal; to root or the helper's own user it is not.
bool RefusedByHelper(const ExchangeResult& result) {
    // With no known helper user the empty answer is not counted as a refusal.
    return result.helperUser && !MayTalkTo(*result.helperUser);
}

int ReportAnswer(const Options& options, const std::string& answer) {
    const std::vector<std::string> values = AnswerValues(answer);
    if (options.raw) {
        PrintValues(std::cout, values);
    } else if (!PrintForPeople(std::cout, options.request.front(), values)) {
        std::cerr << kProgram << "the answer has " << values.size()
                  << " values, not the fields this client knows; printed as they are\n";
    }
    return kAnswered;
}

int ReportMissingAnswer(const Options& options, const std::string& path,
                        const ExchangeResult& result) {
    if (RefusedByHelper(result)) {
        std::cerr << kProgram << "the helper at " << path << " runs as user "
                  << UserName(*result.helperUser)
                  << " and answers only that user and root; this is user " << UserName(getuid())
                  << "\n";
        return kNotAllowed;
    }
    // After "quit" a closed connection counts as success; a refusal is still reported first.
    if (options.request.front() == "quit") {
        return kAnswered;  // a helper that quits never answers
    }
    std::cerr << kProgram
              << "the helper closed the connection without an answer (see its log for the "
                 "reason)\n";
    return kNoAnswer;
}

int Report(const Options& options, const std::string& path, const ExchangeResult& result) {
    // The error text is built for every outcome but printed only for ConnectionForbidden and
    // ConnectFailed.
    const std::string error = std::strerror(result.error);
    switch (result.outcome) {
        case Outcome::Answered:
            return ReportAnswer(options, result.answer);
        case Outcome::ClosedWithoutAnswer:
            return ReportMissingAnswer(options, path, result);
        case Outcome::TimedOut:
            std::cerr << kProgram << "no answer within " << options.timeoutSeconds << " s\n";
            return kNoAnswer;
        case Outcome::NotAccepting:
            std::cerr << kProgram << "the helper at " << path << " took no connection within "
                      << options.timeoutSeconds << " s\n";
            return kNoAnswer;
        case Outcome::NoSocketFile:
            std::cerr << kProgram << "no helper socket at " << path << "\n";
            return kNoHelper;
        case Outcome::NothingListens:
            std::cerr << kProgram << "no helper listens on " << path
                      << " (a socket file left behind)\n";
            return kNoHelper;
        case Outcome::ConnectionForbidden:
            std::cerr << kProgram << "not allowed to connect to " << path << " as user "
                      << UserName(getuid()) << ": " << error << "\n";
            return kNotAllowed;
        case Outcome::ConnectFailed:
            // ConnectFailed leaves the switch for the generic message below, which also covers any
            // outcome not listed.
            break;
    }
    std::cerr << kProgram << "cannot connect to " << path << ": " << error << "\n";
    return kNoHelper;
}

}  // namespace

int main(int argc, char** argv) {
    std::variant<Options, UsageError> parsed = ParseOptions(argc, argv);
    if (const UsageError* usage = std::get_if<UsageError>(&parsed)) {
        // Usage errors exit with kUsage before anything is contacted.
        std::cerr << kProgram << usage->message << "\nTry 'nimbrel-query --help'.\n";
        return kUsage;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        std::cout << UsageText();
        return kAnswered;
    }
    // An empty request lists browser helpers instead of choosing a socket.
    if (options.request.empty()) {
        return ListBrowserHelpers();
    }
    const SocketChoice choice = ChooseSocket(options);
    // A failed choice is printed even with --raw, while the fallback note below is left out of
    // --raw output so scripts see only the values.
    if (!choice.path) {
        std::cerr << kProgram << choice.message << "\n";
        return choice.status;
    }
    if (!choice.message.empty() && !options.raw) {
        std::cerr << kProgram << choice.message << "\n";
    }
    // The same timeout goes to the exchange and into Report's messages about it.
    return Report(options, *choice.path,
                  Exchange(*choice.path, RequestText(options.request), options.timeoutSeconds));
}
