#include "service/RequestProtocol.h"

#include <errno.h>
#include <unistd.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/CommandTable.h"

namespace nimbrel::service {

namespace {

// The total time an answer may take to write; the connection handler sets the same send limit.
constexpr std::chrono::milliseconds kSendTimeLimit{1000};

bool IsTrailingCharacter(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void TrimTrailing(std::string& text) {
    while (!text.empty() && IsTrailingCharacter(text.back())) {
        text.pop_back();
    }
}

std::optional<std::int32_t> ParseVersion(const std::string& field, const std::string& text) {
    try {
        return std::stoi(field, nullptr, 10);
    } catch (const std::exception& exception) {
        logging::LogWarning("ParseCommandString",
                            "Unable to extract protocol version from command string \"" + text +
                                "\". Exception received: " + exception.what());
    } catch (...) {
        logging::LogWarning(
            "ParseCommandString",
            "Triggered an unknown execption while trying to parse command \"" + text + "\".");
    }
    return std::nullopt;
}

// Sets the send limit to what is left of the answer's time; false once nothing is left.
bool LimitSendTo(int socket, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
        return false;
    }
    timeval limit{static_cast<time_t>(left.count() / 1000000),
                  static_cast<suseconds_t>(left.count() % 1000000)};
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// Writes the whole text unless the peer fails or the send time limit passes; -1 with errno then.
ssize_t WriteWhole(int socket, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kSendTimeLimit;
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t result = write(socket, text.data() + written, text.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno != EINTR) {
            return -1;
        }
        if (written < text.size() && !LimitSendTo(socket, deadline)) {
            errno = EAGAIN;
            return -1;
        }
    }
    return static_cast<ssize_t>(written);
}

}  // namespace

std::optional<Command> ParseCommandString(std::string& text) {
    TrimTrailing(text);
    std::vector<std::string> fields;
    boost::split(
        fields, text, [](char c) { return c == ','; }, boost::token_compress_off);
    if (fields.size() < 2) {
        logging::LogWarning("ParseCommandString",
                            "Received invalid command. Command must include at least a version "
                            "and a command name.");
        return std::nullopt;
    }
    std::optional<std::int32_t> version = ParseVersion(fields[0], text);
    if (!version) {
        return std::nullopt;
    }
    Command command;
    command.Version = *version;
    command.Name = fields[1];
    command.Arguments.assign(fields.begin() + 2, fields.end());
    return command;
}

std::optional<HandledRequest> HandleRequest(int socket) {
    std::string buffer(kRequestBufferSize, '\0');
    if (read(socket, buffer.data(), kRequestBufferSize - 1) < 0) {
        logging::LogError("HandleRequest", "Could not read command from socket. System error: " +
                                               platform::SystemErrorText(errno));
        return std::nullopt;
    }
    std::string text = buffer;
    std::optional<Command> command = ParseCommandString(text);
    if (!command) {
        logging::LogWarning("HandleRequest", "Got empty command. Returning early.");
        return std::nullopt;
    }
    HandledRequest handled{std::move(*command), std::nullopt};
    if (handled.command.Version != kSupportedProtocolVersion) {
        logging::LogWarning("HandleRequest",
                            "This helper only supports version 1 commands. Received version: " +
                                std::to_string(handled.command.Version));
        return handled;
    }
    const CommandHandler* handler = FindCommandHandler(handled.command.Name);
    if (handler == nullptr) {
        logging::LogWarning("HandleRequest", "Dropping unknown command \"" + handled.command.Name +
                                                 "\", version " +
                                                 std::to_string(handled.command.Version));
        return handled;
    }
    handled.answer = (*handler)(handled.command);
    return handled;
}

std::string FormatAnswer(const Command& command, const std::vector<std::string>& values) {
    std::vector<std::string> fields{std::to_string(command.Version), command.Name};
    for (const std::string& value : values) {
        fields.push_back(boost::replace_all_copy(value, ",", kDelimiterReplacement));
    }
    return boost::join(fields, ",") + (values.empty() ? "," : "");
}

void SendAnswer(int socket, const HandledRequest& request) {
    if (!request.answer) {
        return;
    }
    const std::string text = FormatAnswer(request.command, *request.answer);
    ssize_t written = WriteWhole(socket, text);
    if (written < 0) {
        logging::LogWarning(
            "SendAnswer", "Unable to write answer to socket: " + platform::SystemErrorText(errno));
        return;
    }
    logging::LogDebug("SendAnswer",
                      "Successfully wrote " + std::to_string(written) + " bytes to socket.");
}

}  // namespace nimbrel::service
