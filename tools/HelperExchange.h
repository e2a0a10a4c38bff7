#pragma once

// One request to a helper socket and what came of it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace nimbrel::query {

enum class Outcome {
    Answered,
    NoSocketFile,         // nothing at the path
    NothingListens,       // a socket file that no process listens on
    ConnectionForbidden,  // the socket or a folder above it lets this user not connect
    NotAccepting,         // the helper's queue of connections stayed full until the deadline
    ConnectFailed,        // any other failure to connect
    TimedOut,             // connected, but the stream did not end before the deadline
    ClosedWithoutAnswer,  // the helper ended the connection without writing anything
};

struct ExchangeResult {
    Outcome outcome = Outcome::ConnectFailed;
    std::string answer;
    int error = 0;  // the system error of a failed connect
    // The user the listening helper runs as, once connected; it tells a refusal by the helper's
    // peer rule from an answer that is missing for another reason.
    std::optional<uid_t> helperUser;
};

// Sends `request` and reads until the helper ends the stream; the whole exchange, connecting
// included, ends after `timeoutSeconds`.
ExchangeResult Exchange(const std::string& path, const std::string& request, double timeoutSeconds);

}  // namespace nimbrel::query
