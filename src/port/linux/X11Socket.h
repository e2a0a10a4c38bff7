#pragma once

// The stream socket to an X server, opened by us rather than by xcb so that the time it may take is
// bounded: a stopped server still accepts the connection but never answers.

#include <chrono>
#include <optional>
#include <string>

#include "UniqueFd.h"

namespace nimbrel::port {

struct X11DisplayAddress {
    std::string host;  // empty or "unix" for the local socket, else a host reached over TCP
    int display = 0;
    int screen = 0;
};

// The parts of a display name such as ":1", "unix:0.1", "tcp/host:10.0"; nothing for garbage.
std::optional<X11DisplayAddress> ParseX11Display(const std::string& name);

// The family and address under which an Xauthority file files the cookie for this connection.
struct X11AuthorityAddress {
    unsigned short family = 0;
    std::string address;
};

struct X11Socket {
    UniqueFd fd;
    X11AuthorityAddress authority;
};

// A connected socket in blocking mode; nothing when no server listens or the deadline passed first.
std::optional<X11Socket> ConnectX11Socket(const X11DisplayAddress& address,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::port
