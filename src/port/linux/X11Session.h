#pragma once

// The process's one connection to the X server that DISPLAY names: opened on first use, kept, and
// reopened once it failed (the server ended or restarted, the display went away, a reply did not
// come in time). Callers take turns with it: a turn has the connection to itself until it ends, so
// every reply reaches the thread that waits for it and the descriptor that a waiting thread polls
// is read by nobody else. A turn that leaves the connection failed drops it for the next turn to
// reopen.
//
// Waiting for a turn is bounded by the caller's deadline like every wait for the server; a turn
// lasts long only while the server does not answer, and then the waiters give up with that reason.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "X11Connection.h"
#include "X11Desktop.h"

namespace nimbrel::port {

class X11Session {
  public:
    using Clock = X11Connection::Clock;

    class Turn {
      public:
        Turn(X11Session& session) : _session(&session) {}
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

        X11Connection& Connection() const { return *_session->_connection; }
        // What this connection has learnt about the server's atoms.
        X11AtomCache& Atoms() const { return _session->_atoms; }

      private:
        X11Session* _session;
    };

    // The session of this process; never destroyed.
    static X11Session& Process();

    // The connection, opened or reopened as needed, to this caller alone until the turn ends.
    // Nothing when the display cannot be reached before the deadline; `failure` then says why.
    std::optional<Turn> Take(Clock::time_point deadline, std::string& failure);

  private:
    void End();

    std::mutex _mutex;
    std::condition_variable _free;
    bool _busy = false;                          // guarded by _mutex
    std::unique_ptr<X11Connection> _connection;  // used only by the thread whose turn it is
    X11AtomCache _atoms;                         // likewise
};

}  // namespace nimbrel::port
