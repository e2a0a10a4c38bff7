#pragma once

// Connecting a stream socket without waiting past a deadline: a host that does not answer, or a
// local listener whose queue is full because it stopped taking connections, cannot hold the caller.

#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace nimbrel::port {

// Connects the non-blocking socket and puts it in blocking mode. 0 when connected, else the
// error; ETIMEDOUT when the deadline passed, and also when a local listener's queue is full.
int ConnectBefore(int fd, const sockaddr* address, socklen_t length,
                  std::chrono::steady_clock::time_point deadline);

// A blocking stream socket connected to the Unix socket file at the path; nothing when that fails,
// and then `error` holds why (ENAMETOOLONG for a path that a socket address cannot hold).
std::optional<UniqueFd> ConnectUnixSocket(const std::string& path,
                                          std::chrono::steady_clock::time_point deadline,
                                          int& error);

}  // namespace nimbrel::port
