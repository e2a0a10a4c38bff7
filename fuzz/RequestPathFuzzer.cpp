// The bytes a client writes before it shuts its side down, through the one read of the
// connection, parsing, the version check, dispatch and the answer as the client reads it.

#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "HarmlessCommandTable.h"
#include "UniqueFd.h"
#include "service/RequestProtocol.h"

namespace {

using nimbrel::fuzz::Require;
using nimbrel::port::UniqueFd;
using nimbrel::service::HandledRequest;

// Far below a Unix socket's buffer, so the whole input is written before the helper reads.
constexpr std::size_t kMaxInput = 4096;

// Both ends are owned by UniqueFd and are closed when the connection goes out of scope at the end
// of each input.
struct Connection {
    UniqueFd client;
    UniqueFd helper;
};

// On failure the connection is left unchanged and the caller aborts.
bool Connect(Connection& connection) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    connection.client.Reset(ends[0]);
    connection.helper.Reset(ends[1]);
    return true;
}

// Loops over partial writes. Any failed or zero-byte write returns false.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Collects everything until read returns 0, the end of input after the helper's shutdown, or
// fails.
std::string ReadToEnd(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t count;
    while ((count = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(count));
    }
    return text;
}

// token_compress_off keeps empty fields: "1,,x" splits into "1", "" and "x", and an empty text
// gives one empty field.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> fields;
    boost::split(
        fields, text, [](char c) { return c == ','; }, boost::token_compress_off);
    return fields;
}

// What the helper's single read takes, without the trailing NUL and white space it ignores.
std::string ExpectedRequestText(const std::uint8_t* data, std::size_t size) {
    // At most kRequestBufferSize - 1 bytes, matching the helper's single read.
    std::string text(reinterpret_cast<const char*>(data),
                     std::min(size, nimbrel::service::kRequestBufferSize - 1));
    // Trailing NUL bytes and the six white-space characters of the C locale are trimmed from the
    // end only. Leading ones stay.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\n' || text.back() == '\v' || text.back() == '\f' ||
                             text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Field 0 is the version, field 1 the name and the rest are arguments: "1,echo,a,b" must give the
// name echo and two arguments.
void CheckParsed(const HandledRequest& handled, const std::string& requestText) {
    std::vector<std::string> fields = SplitAtCommas(requestText);
    Require(fields.size() >= 2, "a request with fewer than two fields was accepted");
    Require(handled.command.Name == fields[1], "the command name is not the second field");
    Require(handled.command.Arguments.size() == fields.size() - 2,
            "the arguments are not the fields after the name");
}

void CheckAnswer(const HandledRequest& handled, const std::string& answer) {
    const std::vector<std::string>& values = *handled.answer;
    std::vector<std::string> fields = SplitAtCommas(answer);
    // The answer is the version, the name, then one field per value, or one empty field when there
    // are none. With no values, "1,echo," splits into three fields.
    Require(fields.size() == 2 + std::max<std::size_t>(values.size(), 1),
            "a comma inside an answer value was not replaced");
    Require(fields[0] == "1" && fields[1] == handled.command.Name,
            "the answer does not start with the version and the command name");
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value may differ from its answer field only by having its commas replaced with the
        // delimiter marker.
        Require(fields[2 + i] == boost::replace_all_copy(values[i], ",", "###NB_DELIMITER###"),
                "an answer value was changed beyond its commas");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs this large are rejected with -1 so libFuzzer does not keep them.
    if (size > kMaxInput) {
        return -1;
    }
    Connection connection;
    Require(Connect(connection), "no socket pair");
    Require(WriteAll(connection.client.Get(), data, size), "writing the request failed");
    // Ending the client's writing lets the helper's read see the end of input instead of waiting
    // for more.
    shutdown(connection.client.Get(), SHUT_WR);

    std::optional<HandledRequest> handled =
        nimbrel::service::HandleRequest(connection.helper.Get(), nimbrel::fuzz::HarmlessCommands());
    if (handled) {
        CheckParsed(*handled, ExpectedRequestText(data, size));
        nimbrel::service::SendAnswer(connection.helper.Get(), *handled);
    }
    // Ending the helper's side lets ReadToEnd on the client finish.
    shutdown(connection.helper.Get(), SHUT_WR);
    std::string answer = ReadToEnd(connection.client.Get());

    // A request that was not handled, or that has no answer, must leave the client with nothing to
    // read.
    if (!handled || !handled->answer) {
        Require(answer.empty(), "an answer was sent for a request without one");
    } else {
        Require(handled->command.Version == 1, "a command of another version was answered");
        CheckAnswer(*handled, answer);
    }
    return 0;
}
