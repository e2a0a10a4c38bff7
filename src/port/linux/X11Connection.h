#pragma once

// One conversation with the X server named by DISPLAY, bounded in time as a whole: a watchdog shuts
// the socket down at the deadline, which ends every wait inside xcb with a connection error.
// Without it a stopped (SIGSTOP) server would hold the caller for ever, since it accepts
// connections but never answers.

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "UniqueFd.h"

namespace nimbrel::port {

// Local servers answer in well under a millisecond; the bound only has to end a hang.
constexpr std::chrono::milliseconds kX11ConversationBound{1000};

class X11Connection {
  public:
    // Nothing without DISPLAY, without a reachable server, or when the server did not accept us
    // before the deadline.
    static std::unique_ptr<X11Connection> Open(
        std::chrono::milliseconds bound = kX11ConversationBound);

    struct Key {
        explicit Key() = default;
    };
    X11Connection(Key, std::string displayName, std::chrono::steady_clock::time_point deadline,
                  UniqueFd watchedSocket);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* Get() const { return _connection; }
    xcb_window_t Root() const { return _root; }
    const std::string& DisplayName() const { return _displayName; }
    std::chrono::steady_clock::time_point Deadline() const { return _deadline; }
    // True once the server went away, the deadline cut the socket, or a request broke the stream.
    bool Failed() const { return xcb_connection_has_error(_connection) != 0; }

  private:
    bool StartWatchdog();
    void Watch();

    std::string _displayName;
    std::chrono::steady_clock::time_point _deadline;
    UniqueFd _watchedSocket;  // a duplicate: xcb closes its own descriptor whenever it likes
    xcb_connection_t* _connection = nullptr;
    xcb_window_t _root = XCB_NONE;
    std::mutex _mutex;
    std::condition_variable _finished;
    bool _done = false;
    std::thread _watchdog;
};

}  // namespace nimbrel::port
