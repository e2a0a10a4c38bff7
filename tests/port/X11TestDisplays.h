#pragma once

// X display names for tests that need one without a server behind it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "UniqueFd.h"

namespace nimbrel::testing {

inline bool SomethingListensAt(int display) {
    std::string name = "/tmp/.X11-unix/X" + std::to_string(display);
    for (bool abstract : {true, false}) {
        port::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
            return true;
        }
    }
    return false;
}

// ":N" of a display number at which no server listens.
inline std::string DisplayWithoutServer() {
    int display = 6000 + getpid() % 1000;
    while (SomethingListensAt(display)) {
        ++display;
    }
    return ":" + std::to_string(display);
}

}  // namespace nimbrel::testing
