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

// This machine's name, under which its local clients and cookies are known.
std::string LocalHostName();

// The family and address under which an Xauthority file files the cookie for this connection.
struct X11AuthorityAddress {
    unsigned short family = 0;
    std::string address;
};

struct X11Socket {
    UniqueFd fd;
    X11AuthorityAddress authority;
};

struct X11SocketFailure {
    // The deadline passed, or the server takes no new connections (the queue of a stopped server
    // fills up): a server is there but does not answer.
    bool unanswered = false;
    std::string text;  // otherwise the system's reason: "Connection refused"
};

// A connected socket in blocking mode; nothing when no server listens or the deadline passed first,
// and then `failure` says which.
std::optional<X11Socket> ConnectX11Socket(const X11DisplayAddress& address,
                                          std::chrono::steady_clock::time_point deadline,
                                          X11SocketFailure& failure);
// The same for a caller that needs no reason.
std::optional<X11Socket> ConnectX11Socket(const X11DisplayAddress& address,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::port
