#pragma once

// One request and at most one answer per connection, comma-separated text, version 1.

#include <optional>
#include <string>

#include "service/Command.h"
#include "service/CommandTable.h"
#include "service/WaitNotice.h"

namespace nimbrel::service {

constexpr std::size_t kRequestBufferSize = 256;
constexpr std::int32_t kSupportedProtocolVersion = 1;
constexpr const char* kDelimiterReplacement = "###NB_DELIMITER###";

// Removes trailing NUL and ASCII white space from `text`, then splits it into a command.
std::optional<Command> ParseCommandString(std::string& text);

// Reads the one request of the connection and runs its command from the table. `beforeWaiting` is
// told before the read waits for a request that has not arrived and before a command that may
// wait runs.
std::optional<HandledRequest> HandleRequest(int socket,
                                            const CommandTable& commands = ServiceCommands(),
                                            const WaitNotice& beforeWaiting = {});

// Writes the answer, if there is one; `beforeWaiting` is told before the write waits for the peer.
void SendAnswer(int socket, const HandledRequest& request, const WaitNotice& beforeWaiting = {});

// The answer text: version, name and the values with their commas replaced, joined by commas.
std::string FormatAnswer(const Command& command, const std::vector<std::string>& values);

}  // namespace nimbrel::service
