#pragma once

// One client connection to a Wayland compositor's display socket. libwayland's own calls that wait
// for the compositor (wl_display_connect, wl_display_roundtrip, wl_display_dispatch) wait without
// bound; here every wait, to connect, to send and to read, ends at the caller's deadline, so a
// compositor that stopped, or a process that took its socket's place and never answers, cannot
// hold the caller past it.

#include <chrono>
#include <memory>
#include <string>

struct wl_display;

namespace nimbrel::port {

class WaylandConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Nothing when the socket cannot be connected to before the deadline; `failure` says why.
    static std::unique_ptr<WaylandConnection> Open(const std::string& socketPath,
                                                   Clock::time_point deadline,
                                                   std::string& failure);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* Display() const { return _display; }
    const std::string& SocketPath() const { return _socketPath; }

    // Sends the requests made so far and dispatches events until the compositor has answered all
    // of them. False when it did not before the deadline, ended the connection or reported an
    // error; `failure` then says which, and the connection is of no further use.
    bool Roundtrip(Clock::time_point deadline, std::string& failure);

    // False once a roundtrip failed or the compositor ended the connection.
    bool StillOpen() const;

  private:
    WaylandConnection(wl_display* display, std::string socketPath)
        : _display(display), _socketPath(std::move(socketPath)) {}

    bool Flush(Clock::time_point deadline, std::string& failure);
    bool ReadAndDispatch(Clock::time_point deadline, std::string& failure);
    std::string BrokenText() const;
    bool Fail(std::string text, std::string& failure);

    wl_display* const _display;
    const std::string _socketPath;
    bool _failed = false;
};

// The text for a display socket that could not be connected to: `error` as the bounded connect
// gave it (ETIMEDOUT when the compositor did not accept the connection in time).
std::string WaylandConnectFailureText(const std::string& socketPath, int error);

// The text for a compositor that did not answer in time at the socket.
std::string WaylandNotAnsweringText(const std::string& socketPath);

}  // namespace nimbrel::port
