#pragma once

// One connection to the IPC socket of a compositor that speaks sway's i3-compatible protocol.
// Every wait for the compositor, to connect, to write and to read, is bounded by the caller's
// deadline, so a compositor that stopped, or a process that took its socket's place and never
// answers, cannot hold the caller past it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "UniqueFd.h"

namespace nimbrel::port {

class SwayIpcConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Nothing when the socket cannot be connected to before the deadline; `failure` says why.
    static std::unique_ptr<SwayIpcConnection> Open(const std::string& path,
                                                   Clock::time_point deadline,
                                                   std::string& failure);

    const std::string& Path() const { return _path; }

    // The payload of the reply to the message. Nothing when the compositor does not answer in
    // time, ends the connection, or answers with something other than that reply; `failure`
    // says which, and the connection is of no further use.
    std::optional<std::string> Ask(std::uint32_t type, std::string_view payload,
                                   Clock::time_point deadline, std::string& failure);

    // False once the compositor ended the connection or sent what nobody asked for.
    bool StillOpen() const;

  private:
    SwayIpcConnection(UniqueFd fd, std::string path) : _fd(std::move(fd)), _path(std::move(path)) {}

    bool Send(std::string_view bytes, Clock::time_point deadline, std::string& failure);
    bool Receive(std::string& into, std::size_t count, Clock::time_point deadline,
                 std::string& failure);

    UniqueFd _fd;
    std::string _path;
};

// The text for a compositor that did not answer in time at the socket.
std::string SwayIpcNotAnsweringText(const std::string& path);

}  // namespace nimbrel::port
