/*
 * Talks to a compositor's IPC socket without blocking: each send and recv is non-blocking, and
 * when one moves no bytes the code polls until the descriptor is ready or the caller's deadline
 * passes. Ask writes an encoded message, reads the fixed header, checks it and its type, then
 * reads exactly the announced payload. Any failure fills the caller's failure text and names the
 * socket path.
 */
#include "SwayIpcConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "BoundedConnect.h"
#include "ErrnoText.h"
#include "PollDeadline.h"
#include "SwayIpcFraming.h"
#include "X11Connection.h"

namespace nimbrel::port {

namespace {

// Read in pieces, so that a length the peer announces is not what we allocate before the bytes
// come.
constexpr std::size_t kReadPiece = 64 * 1024;

// After a call that moved no bytes for the error: 0 once the descriptor is ready again, else the
// error that ends the conversation.
int WaitAfter(int error, int fd, short events, SwayIpcConnection::Clock::time_point deadline) {
    // EAGAIN and EINTR only mean wait and try again; any other error is passed back as it is and
    // ends the call.
    return error == EAGAIN || error == EINTR ? WaitForEvents(fd, events, deadline) : error;
}

std::string FailureText(const char* doing, const std::string& path, int error) {
    // A timeout reads as a compositor that does not answer; any other error names the step and the
    // errno text.
    return error == ETIMEDOUT ? SwayIpcNotAnsweringText(path)
                              : std::string(doing) + " the compositor's IPC socket " + path +
                                    " failed: " + ErrnoText(error);
}

}  // namespace

std::string SwayIpcNotAnsweringText(const std::string& path) {
    return "The compositor's IPC socket " + path + " did not answer within " +
           std::to_string(kX11ConversationBound.count()) + " ms";
}

std::unique_ptr<SwayIpcConnection> SwayIpcConnection::Open(const std::string& path,
                                                           Clock::time_point deadline,
                                                           std::string& failure) {
    int error = 0;
    std::optional<UniqueFd> fd = ConnectUnixSocket(path, deadline, error);
    if (!fd) {
        failure = error == ETIMEDOUT ? SwayIpcNotAnsweringText(path)
                                     : "No compositor IPC at " + path + ": " + ErrnoText(error);
        return nullptr;
    }
    return std::unique_ptr<SwayIpcConnection>(new SwayIpcConnection(std::move(*fd), path));
}

bool SwayIpcConnection::Send(std::string_view bytes, Clock::time_point deadline,
                             std::string& failure) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT leaves all waiting
        // to the poll, which is bound by the deadline.
        ssize_t sent = send(_fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        // A send that moved nothing without an error is taken as EPIPE, which WaitAfter returns as
        // a failure.
        int error = WaitAfter(sent < 0 ? errno : EPIPE, _fd.Get(), POLLOUT, deadline);
        if (error != 0) {
            failure = FailureText("Writing to", _path, error);
            return false;
        }
    }
    return true;
}

bool SwayIpcConnection::Receive(std::string& into, std::size_t count, Clock::time_point deadline,
                                std::string& failure) {
    while (count > 0) {
        std::size_t start = into.size();
        std::size_t piece = std::min(count, kReadPiece);
        // The string grows by at most one piece before the read and shrinks back to what arrived,
        // so a 100000-byte payload is read as 65536 bytes and then the rest.
        into.resize(start + piece);
        ssize_t received = recv(_fd.Get(), into.data() + start, piece, MSG_DONTWAIT);
        // errno is saved at once, before the resize below can change it.
        int receiveError = errno;
        into.resize(start + (received > 0 ? static_cast<std::size_t>(received) : 0));
        if (received > 0) {
            count -= static_cast<std::size_t>(received);
            continue;
        }
        if (received == 0) {
            failure = "The compositor ended the IPC connection at " + _path;
            return false;
        }
        int error = WaitAfter(receiveError, _fd.Get(), POLLIN, deadline);
        if (error != 0) {
            failure = FailureText("Reading", _path, error);
            return false;
        }
    }
    return true;
}

std::optional<std::string> SwayIpcConnection::Ask(std::uint32_t type, std::string_view payload,
                                                  Clock::time_point deadline,
                                                  std::string& failure) {
    if (!Send(EncodeSwayIpcMessage(type, payload), deadline, failure)) {
        return std::nullopt;
    }
    std::string headerBytes;
    if (!Receive(headerBytes, kSwayIpcHeaderBytes, deadline, failure)) {
        return std::nullopt;
    }
    std::string why;
    std::optional<SwayIpcHeader> header = DecodeSwayIpcHeader(headerBytes, why);
    // A well-formed header for another message type is no answer to this request either.
    if (header && header->type != type) {
        why = "a reply of type " + std::to_string(header->type) + " to a message of type " +
              std::to_string(type);
        header.reset();
    }
    if (!header) {
        failure = "The compositor's IPC socket " + _path + " answered " + why;
        return std::nullopt;
    }
    std::string reply;
    // DecodeSwayIpcHeader already capped this length, so the read is bounded.
    if (!Receive(reply, header->length, deadline, failure)) {
        return std::nullopt;
    }
    return reply;
}

bool SwayIpcConnection::StillOpen() const {
    // Between requests the compositor sends nothing: anything readable is its end, or noise.
    pollfd entry{_fd.Get(), POLLIN, 0};
    // A zero timeout makes poll only look: 0 means nothing to read and no hangup, while a readable
    // byte, a hangup or a poll error all count as closed.
    return poll(&entry, 1, 0) == 0;
}

}  // namespace nimbrel::port
