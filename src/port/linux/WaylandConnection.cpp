/*
 * Wraps a libwayland client display whose every wait is bounded by a deadline. Open connects the
 * socket with the bounded connect and hands the descriptor to libwayland. Roundtrip sends a sync
 * request, then loops over prepare_read, Flush, a bounded poll and read_events until the callback
 * fires. Any failure goes through Fail, which sets _failed for good, so StillOpen and later
 * roundtrips refuse the connection; BrokenText turns libwayland's recorded error into a message.
 */
#include "WaylandConnection.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "BoundedConnect.h"
#include "ErrnoText.h"
#include "PollDeadline.h"
#include "X11Connection.h"

namespace nimbrel::port {

namespace {

// The bound quoted in these texts is kX11ConversationBound, in milliseconds.
std::string BoundText() {
    return std::to_string(kX11ConversationBound.count()) + " ms";
}

// data points at Roundtrip's done flag. The compositor answers the sync request only once it has
// handled every request sent before it.
void SyncDone(void* data, wl_callback*, uint32_t) {
    *static_cast<bool*>(data) = true;
}

constexpr wl_callback_listener kSyncListener{SyncDone};

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::Open(const std::string& socketPath,
                                                           Clock::time_point deadline,
                                                           std::string& failure) {
    int error = 0;
    std::optional<UniqueFd> fd = ConnectUnixSocket(socketPath, deadline, error);
    if (!fd) {
        failure = WaylandConnectFailureText(socketPath, error);
        return nullptr;
    }
    // Takes the descriptor, and closes it when it fails.
    wl_display* display = wl_display_connect_to_fd(fd->Release());
    if (display == nullptr) {
        failure = "No Wayland connection at " + socketPath + ": " + ErrnoText(errno);
        return nullptr;
    }
    return std::unique_ptr<WaylandConnection>(new WaylandConnection(display, socketPath));
}

WaylandConnection::~WaylandConnection() {
    wl_display_disconnect(_display);
}

bool WaylandConnection::StillOpen() const {
    if (_failed) {
        return false;
    }
    // A compositor that ended leaves the connection hung up, which poll tells without waiting.
    pollfd entry{wl_display_get_fd(_display), 0, 0};
    // A poll error, or no reported event, counts as still open. POLLHUP, POLLERR and POLLNVAL are
    // reported even when no events are requested.
    return poll(&entry, 1, 0) <= 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool WaylandConnection::Roundtrip(Clock::time_point deadline, std::string& failure) {
    if (_failed) {
        failure = BrokenText();
        return false;
    }
    wl_callback* sync = wl_display_sync(_display);
    if (sync == nullptr) {
        return Fail(BrokenText(), failure);
    }
    bool done = false;
    wl_callback_add_listener(sync, &kSyncListener, &done);
    bool answered = true;
    // A loop that ends on failure has already recorded it through Fail, and the callback is
    // destroyed either way.
    while (!done && answered) {
        // Events already read are dispatched before the next read may begin.
        if (wl_display_prepare_read(_display) != 0) {
            // Fail returns false, so a failed dispatch ends the loop with the failure recorded.
            answered = wl_display_dispatch_pending(_display) >= 0 || Fail(BrokenText(), failure);
            continue;
        }
        answered = ReadAndDispatch(deadline, failure);
    }
    wl_callback_destroy(sync);
    return answered;
}

// Runs only after a successful wl_display_prepare_read. libwayland needs each such read to end in
// wl_display_read_events or wl_display_cancel_read, which is why every early return cancels it.
bool WaylandConnection::ReadAndDispatch(Clock::time_point deadline, std::string& failure) {
    if (!Flush(deadline, failure)) {
        wl_display_cancel_read(_display);
        return false;
    }
    // Flushing comes first because the compositor cannot answer requests still sitting in the
    // outgoing buffer.
    if (int error = WaitForEvents(wl_display_get_fd(_display), POLLIN, deadline); error != 0) {
        wl_display_cancel_read(_display);
        return Fail(error == ETIMEDOUT ? WaylandNotAnsweringText(_socketPath)
                                       : "Waiting for the Wayland compositor at " + _socketPath +
                                             " failed: " + ErrnoText(error),
                    failure);
    }
    if (wl_display_read_events(_display) < 0 || wl_display_dispatch_pending(_display) < 0) {
        return Fail(BrokenText(), failure);
    }
    return true;
}

bool WaylandConnection::Flush(Clock::time_point deadline, std::string& failure) {
    // wl_display_flush fails with EAGAIN when the socket cannot take more bytes; waiting for
    // POLLOUT within the deadline then lets the rest go.
    while (wl_display_flush(_display) < 0) {
        if (errno != EAGAIN) {
            // errno is saved before the texts are built, since building them may change it.
            int error = errno;
            return Fail(error == EPIPE ? BrokenText()
                                       : "Sending to the Wayland compositor at " + _socketPath +
                                             " failed: " + ErrnoText(error),
                        failure);
        }
        if (WaitForEvents(wl_display_get_fd(_display), POLLOUT, deadline) != 0) {
            return Fail(WaylandNotAnsweringText(_socketPath), failure);
        }
    }
    return true;
}

std::string WaylandConnection::BrokenText() const {
    int error = wl_display_get_error(_display);
    // EPROTO means the compositor sent a protocol error; libwayland then gives its code, interface
    // and object id.
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        uint32_t object = 0;
        uint32_t code = wl_display_get_protocol_error(_display, &interface, &object);
        return "The Wayland compositor at " + _socketPath + " reported protocol error " +
               std::to_string(code) + " on " +
               (interface != nullptr ? interface->name : "an object") + " " +
               std::to_string(object);
    }
    // An error of 0 is also taken as a plain hang-up.
    if (error == 0 || error == EPIPE || error == ECONNRESET) {
        return "The Wayland compositor at " + _socketPath + " ended the connection";
    }
    return "The connection to the Wayland compositor at " + _socketPath +
           " failed: " + ErrnoText(error);
}

bool WaylandConnection::Fail(std::string text, std::string& failure) {
    _failed = true;
    failure = std::move(text);
    return false;
}

std::string WaylandConnectFailureText(const std::string& socketPath, int error) {
    if (error == ETIMEDOUT) {
        return "The Wayland compositor at " + socketPath + " did not accept a connection within " +
               BoundText();
    }
    return "No Wayland compositor at " + socketPath + ": " + ErrnoText(error);
}

std::string WaylandNotAnsweringText(const std::string& socketPath) {
    return "The Wayland compositor at " + socketPath + " did not answer within " + BoundText();
}

}  // namespace nimbrel::port
