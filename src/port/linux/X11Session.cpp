/*
 * Hands out turns at the process-wide X connection. Each Take waits for the exclusive turn, then
 * reuses, reopens or opens the connection for the current DISPLAY. The Turn's destructor calls
 * End, which drops a failed connection or discards queued events before it releases the turn.
 */
#include "X11Session.h"

#include <cstdlib>
#include <utility>

namespace nimbrel::port {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

constexpr const char* kNoDisplayText = "No X display: DISPLAY is not set";

}  // namespace

// Empties the source, so only the surviving Turn ends the session's turn.
X11Session::Turn::Turn(Turn&& other) noexcept : _session(std::exchange(other._session, nullptr)) {}

X11Session::Turn::~Turn() {
    if (_session != nullptr) {
        _session->End();
    }
}

X11Session& X11Session::Process() {
    // Allocated and never deleted, so no destructor runs for it at exit.
    static X11Session& session = *new X11Session;
    return session;
}

std::optional<X11Session::Turn> X11Session::Take(Clock::time_point deadline, std::string& failure) {
    std::string displayName = Variable("DISPLAY");
    if (!_turn.Begin(deadline)) {
        failure = X11NotAnsweringText(displayName);
        return std::nullopt;
    }
    // Made as soon as the turn is granted, so every return below releases it again.
    Turn turn(*this);
    if (_connection && (_connection->DisplayName() != displayName || !_connection->StillOpen())) {
        _connection.reset();
    }
    if (!_connection) {
        // Atom ids belong to one server, so a new connection starts with an empty cache.
        _atoms = {};
        if (displayName.empty()) {
            failure = kNoDisplayText;
            return std::nullopt;
        }
        _connection = X11Connection::Open(displayName, deadline, failure);
        if (!_connection) {
            return std::nullopt;
        }
    }
    return turn;
}

void X11Session::End() {
    if (_connection) {
        if (_connection->Failed()) {
            _connection.reset();
        } else {
            _connection->DropEvents();
        }
    }
    _turn.End();
}

}  // namespace nimbrel::port
