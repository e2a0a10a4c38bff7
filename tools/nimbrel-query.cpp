// nimbrel-query: sends one version-1 request to a running helper and prints the answer's values,
// one per line, with the helper's comma placeholder turned back into commas.
//
//   nimbrel-query [--socket PATH] [--timeout SECONDS] COMMAND [ARGUMENT...]
//
// Exit status: 0 answered, 1 no answer came, 2 usage, 3 no helper to talk to.

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string/replace.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/AuditSession.h"
#include "service/RequestProtocol.h"
#include "service/RunModeSelection.h"
#include "service/SocketAddress.h"

namespace {

constexpr int kAnswered = 0;
constexpr int kNoAnswer = 1;
constexpr int kUsage = 2;
constexpr int kNoHelper = 3;
// A browser exchange alone may take five seconds.
constexpr double kDefaultTimeoutSeconds = 10;

struct Options {
    std::string socketPath;
    double timeoutSeconds = kDefaultTimeoutSeconds;
    std::vector<std::string> request;
};

void PrintUsage() {
    std::cerr << "usage: nimbrel-query [--socket PATH] [--timeout SECONDS] COMMAND [ARGUMENT...]\n"
                 "  COMMAND: get-session-details, get-fgapp, get-parent-pid, present-splash,\n"
                 "           get-activetab-url, get-webapp ARGUMENT, quit\n"
                 "  --socket defaults to this login session's helper socket.\n";
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    int index = 1;
    for (; index < argc && std::strncmp(argv[index], "--", 2) == 0; ++index) {
        std::string option = argv[index];
        if (option == "--") {
            ++index;
            break;
        }
        if (index + 1 >= argc) {
            return std::nullopt;
        }
        if (option == "--socket") {
            options.socketPath = argv[++index];
        } else if (option == "--timeout") {
            options.timeoutSeconds = std::atof(argv[++index]);
        } else {
            return std::nullopt;
        }
    }
    for (; index < argc; ++index) {
        options.request.emplace_back(argv[index]);
    }
    if (options.request.empty() || options.timeoutSeconds <= 0) {
        return std::nullopt;
    }
    return options;
}

std::string DefaultSocketPath() {
    std::optional<std::int32_t> sessionId = nimbrel::platform::GetAuditSessionIdentifier();
    return sessionId ? nimbrel::service::UserSessionSocketPath(*sessionId) : std::string();
}

std::string RequestText(const std::vector<std::string>& request) {
    std::string text = "1";
    for (const std::string& field : request) {
        text += "," + field;
    }
    return text;
}

// Reads until the helper ends the stream or the deadline passes; nothing when the time ran out.
std::optional<std::string> ReadToEnd(int socket, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    std::string answer;
    char buffer[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd waiting{socket, POLLIN, 0};
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) == 0) {
            return std::nullopt;
        }
        ssize_t count = read(socket, buffer, sizeof buffer);
        if (count == 0) {
            return answer;
        }
        if (count < 0 && errno != EINTR) {
            return answer;
        }
        if (count > 0) {
            answer.append(buffer, static_cast<std::size_t>(count));
        }
    }
}

// The values after "version,name,", with placeholders turned back into commas.
std::vector<std::string> AnswerValues(const std::string& answer) {
    std::size_t first = answer.find(',');
    std::size_t second = first == std::string::npos ? first : answer.find(',', first + 1);
    std::vector<std::string> values;
    if (second == std::string::npos) {
        return values;
    }
    std::size_t start = second + 1;
    for (;;) {
        std::size_t end = answer.find(',', start);
        values.push_back(boost::replace_all_copy(answer.substr(start, end - start),
                                                 nimbrel::service::kDelimiterReplacement, ","));
        if (end == std::string::npos) {
            return values;
        }
        start = end + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options = ParseOptions(argc, argv);
    if (!options) {
        PrintUsage();
        return kUsage;
    }
    if (options->socketPath.empty()) {
        options->socketPath = DefaultSocketPath();
    }
    if (access(options->socketPath.c_str(), F_OK) != 0) {
        std::cerr << "nimbrel-query: no helper socket at " << options->socketPath << "\n";
        return kNoHelper;
    }
    int connection = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = nimbrel::service::MakeSocketAddress(options->socketPath);
    if (connection < 0 ||
        connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::cerr << "nimbrel-query: cannot connect to " << options->socketPath << ": "
                  << std::strerror(errno) << "\n";
        return kNoHelper;
    }
    std::string request = RequestText(options->request);
    if (send(connection, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        std::cerr << "nimbrel-query: cannot send the request: " << std::strerror(errno) << "\n";
        return kNoHelper;
    }
    std::optional<std::string> answer = ReadToEnd(connection, options->timeoutSeconds);
    close(connection);
    if (!answer) {
        std::cerr << "nimbrel-query: no answer within " << options->timeoutSeconds << " s\n";
        return kNoAnswer;
    }
    if (answer->empty() && options->request.front() == "quit") {
        return kAnswered;  // a helper that quits never answers
    }
    if (answer->empty()) {
        std::cerr << "nimbrel-query: the helper closed the connection without an answer "
                     "(see its log for the reason)\n";
        return kNoAnswer;
    }
    for (const std::string& value : AnswerValues(*answer)) {
        std::cout << value << "\n";
    }
    return kAnswered;
}
