#pragma once

// The process's one connection to the X server that DISPLAY names: opened on first use, kept, and
// reopened once it failed (the server ended or restarted, the display went away, a reply did not
// come in time). Callers take turns with it (ExclusiveTurn); a turn that leaves the connection
// failed drops it for the next turn to reopen.

#include <memory>
#include <optional>
#include <string>

#include "ExclusiveTurn.h"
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

    ExclusiveTurn _turn;
    std::unique_ptr<X11Connection> _connection;  // used only by the thread whose turn it is
    X11AtomCache _atoms;                         // likewise
};

}  // namespace nimbrel::port
