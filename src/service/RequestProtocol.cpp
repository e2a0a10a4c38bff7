#include "service/RequestProtocol.h"

#include <errno.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <exception>
#include <stdexcept>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/ConnectionTimeLimits.h"

namespace nimbrel::service {

namespace {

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

std::optional<HandledRequest> HandleRequest(int socket, const CommandTable& commands) {
    std::string buffer(kRequestBufferSize, '\0');
    if (ReceiveWithinLimit(socket, buffer.data(), kRequestBufferSize - 1) < 0) {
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
    auto handler = commands.find(handled.command.Name);
    if (handler == commands.end()) {
        logging::LogWarning("HandleRequest", "Dropping unknown command \"" + handled.command.Name +
                                                 "\", version " +
                                                 std::to_string(handled.command.Version));
        return handled;
    }
    handled.answer = handler->second(handled.command);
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
    const ssize_t written = SendWithinLimit(socket, text);
    if (written < 0) {
        logging::LogWarning(
            "SendAnswer", "Unable to write answer to socket: " + platform::SystemErrorText(errno));
        return;
    }
    logging::LogDebug("SendAnswer",
                      "Successfully wrote " + std::to_string(written) + " bytes to socket.");
}

}  // namespace nimbrel::service
