/*
 * Turns the one text request of a connection into a Command, runs it from the command table and
 * writes back the answer. HandleRequest reads one buffer, and ParseCommandString trims it and
 * splits it with FieldReader. Version and name then pick a table entry, and SendAnswer formats the
 * returned values with FormatAnswer. A request that fails to read or parse, carries another
 * version or names no command gets no answer.
 */
#include "service/RequestProtocol.h"

#include <errno.h>

#include <exception>
#include <stdexcept>
#include <string_view>

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/Socket.h"
#include "service/ConnectionTimeLimits.h"

namespace nimbrel::service {

namespace {

constexpr char kFieldSeparator = ',';

bool IsTrailingCharacter(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Scans back from the end: "1,get\n\0\0" keeps "1,get", while such characters inside the text
// stay.
void TrimTrailing(std::string& text) {
    std::size_t kept = text.size();
    while (kept > 0 && IsTrailingCharacter(text[kept - 1])) {
        --kept;
    }
    text.resize(kept);
}

std::optional<std::int32_t> ParseVersion(std::string_view field, const std::string& text) {
    try {
        // std::stoi skips leading white space, stops at the first non-digit and throws when
        // nothing converts or the value overflows: "1x" gives 1, while "" and "x" throw and end as
        // nullopt.
        return std::stoi(std::string(field), nullptr, 10);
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

// The fields of a request, one at a time: every comma ends a field, so adjacent commas give empty
// fields, a comma at the end an empty last field and the empty text one empty field.
class FieldReader {
  public:
    explicit FieldReader(std::string_view text) : _rest(text) {}

    bool HasMore() const { return _hasMore; }

    std::string_view Next() {
        const std::size_t separator = _rest.find(kFieldSeparator);
        const std::string_view field = _rest.substr(0, separator);
        // Example: "1,get," yields "1", "get", then "", and only then is HasMore false.
        _hasMore = separator != std::string_view::npos;
        _rest = _hasMore ? _rest.substr(separator + 1) : std::string_view();
        return field;
    }

  private:
    std::string_view _rest;
    bool _hasMore = true;
};

void AppendWithDelimiterReplaced(std::string& text, const std::string& value) {
    std::size_t start = 0;
    for (std::size_t comma = value.find(kFieldSeparator); comma != std::string::npos;
         start = comma + 1, comma = value.find(kFieldSeparator, start)) {
        // Each comma of the value becomes kDelimiterReplacement: "a,b" appends
        // "a###NB_DELIMITER###b".
        text.append(value, start, comma - start).append(kDelimiterReplacement);
    }
    text.append(value, start);
}

}  // namespace

std::optional<Command> ParseCommandString(std::string& text) {
    TrimTrailing(text);
    FieldReader fields(text);
    const std::string_view versionField = fields.Next();
    // A text with no comma, including the empty text of a zero-byte read, has no name field and is
    // refused before the version is parsed.
    if (!fields.HasMore()) {
        logging::LogWarning("ParseCommandString",
                            "Received invalid command. Command must include at least a version "
                            "and a command name.");
        return std::nullopt;
    }
    std::optional<std::int32_t> version = ParseVersion(versionField, text);
    if (!version) {
        return std::nullopt;
    }
    Command command;
    command.Version = *version;
    command.Name = fields.Next();
    while (fields.HasMore()) {
        // Trimming removed only white space and NUL, so "1,get,a," gives the arguments "a" and "".
        command.Arguments.emplace_back(fields.Next());
    }
    return command;
}

std::optional<HandledRequest> HandleRequest(int socket, const CommandTable& commands,
                                            const WaitNotice& beforeWaiting) {
    // The request is whatever the one read returns; the NUL bytes that would follow it in a
    // zero-filled buffer are trailing characters, which parsing removes anyway.
    char buffer[kRequestBufferSize];
    // At most kRequestBufferSize - 1, that is 255 bytes, become the request text; anything longer
    // is cut there.
    const ssize_t received =
        ReceiveWithinLimit(socket, buffer, kRequestBufferSize - 1, beforeWaiting);
    if (received < 0) {
        logging::LogError("HandleRequest", "Could not read command from socket. System error: " +
                                               platform::SystemErrorText(errno));
        return std::nullopt;
    }
    std::string text(buffer, static_cast<std::size_t>(received));
    std::optional<Command> command = ParseCommandString(text);
    if (!command) {
        logging::LogWarning("HandleRequest", "Got empty command. Returning early.");
        return std::nullopt;
    }
    HandledRequest handled{std::move(*command), std::nullopt};
    // A request with another version keeps its command but gets no answer, so SendAnswer writes
    // nothing.
    if (handled.command.Version != kSupportedProtocolVersion) {
        logging::LogWarning("HandleRequest",
                            "This helper only supports version 1 commands. Received version: " +
                                std::to_string(handled.command.Version));
        return handled;
    }
    auto entry = commands.find(handled.command.Name);
    if (entry == commands.end()) {
        logging::LogWarning("HandleRequest", "Dropping unknown command \"" + handled.command.Name +
                                                 "\", version " +
                                                 std::to_string(handled.command.Version));
        return handled;
    }
    // Only MayWait commands trigger the notice, so a command that answers at once runs while the
    // notice is still unsent.
    if (entry->second.pace == CommandPace::MayWait) {
        beforeWaiting();
    }
    handled.answer = entry->second.run(handled.command);
    return handled;
}

std::string FormatAnswer(const Command& command, const std::vector<std::string>& values) {
    std::string text = std::to_string(command.Version);
    // Reserves for version, name, commas and each value before replacement; a value with commas
    // grows past this and only costs a reallocation.
    std::size_t size = text.size() + 1 + command.Name.size() + 1;
    for (const std::string& value : values) {
        size += value.size() + 1;
    }
    text.reserve(size);
    text.append(1, kFieldSeparator).append(command.Name);
    for (const std::string& value : values) {
        text.append(1, kFieldSeparator);
        AppendWithDelimiterReplaced(text, value);
    }
    // With no values the answer still ends in a comma: version 1 and name "get" give "1,get,", and
    // values "a,b" and "c" give "1,get,a###NB_DELIMITER###b,c".
    if (values.empty()) {
        text.append(1, kFieldSeparator);
    }
    return text;
}

void SendAnswer(int socket, const HandledRequest& request, const WaitNotice& beforeWaiting) {
    if (!request.answer) {
        return;
    }
    const std::string text = FormatAnswer(request.command, *request.answer);
    const ssize_t written = SendWithinLimit(socket, text, beforeWaiting);
    if (written < 0) {
        logging::LogWarning(
            "SendAnswer", "Unable to write answer to socket: " + platform::SystemErrorText(errno));
        return;
    }
    // The check avoids building the message when debug lines are not logged.
    if (logging::IsLogged(logging::Severity::Debug)) {
        logging::LogDebug("SendAnswer",
                          "Successfully wrote " + std::to_string(written) + " bytes to socket.");
    }
}

}  // namespace nimbrel::service
