#pragma once

// The process's one connection to a compositor's i3-compatible IPC socket: opened on first use,
// kept, and reopened once it failed (the compositor ended, restarted under another socket, or did
// not answer in time). Callers take turns with it (ExclusiveTurn).

#include <memory>
#include <optional>
#include <string>

#include "ExclusiveTurn.h"
#include "SwayIpcConnection.h"

namespace nimbrel::port {

class SwaySession {
  public:
    using Clock = SwayIpcConnection::Clock;

    // The session of this process; never destroyed.
    static SwaySession& Process();

    // The JSON of GET_TREE from the socket at the path. Nothing when the compositor cannot be
    // reached or does not answer before the deadline; `failure` then says why.
    std::optional<std::string> Tree(const std::string& path, Clock::time_point deadline,
                                    std::string& failure);

  private:
    std::optional<std::string> TreeOnTurn(const std::string& path, Clock::time_point deadline,
                                          std::string& failure);
    // On the connection there is, else on a new one; a connection that failed is dropped.
    std::optional<std::string> AskOnce(const std::string& path, Clock::time_point deadline,
                                       std::string& failure);

    ExclusiveTurn _turn;
    std::unique_ptr<SwayIpcConnection> _connection;  // used only by the thread whose turn it is
};

}  // namespace nimbrel::port
