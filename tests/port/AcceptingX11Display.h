#pragma once

// An X display that accepts connections and never answers them: enough for a caller that only
// asks whether a server is there. It takes a display number nobody uses, on the local abstract
// socket (":N") or on the loopback address ("localhost:N", as SSH's X forwarding offers one).

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "UniqueFd.h"

namespace nimbrel::testing {

class AcceptingX11Display {
  public:
    enum class Reach { LocalSocket, Tcp };

    explicit AcceptingX11Display(Reach reach) {
        for (int number = kFirstNumber + getpid() % 500; number < kLastNumber; ++number) {
            if (reach == Reach::LocalSocket ? ListenLocal(number) : ListenTcp(number)) {
                _number = number;
                return;
            }
        }
    }

    // -1 when no display number was free.
    int Number() const { return _number; }

  private:
    static constexpr int kFirstNumber = 3000;
    static constexpr int kLastNumber = 4000;
    static constexpr int kTcpPortBase = 6000;

    bool ListenLocal(int number) {
        port::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        return Listen(std::move(fd), reinterpret_cast<sockaddr*>(&address), length);
    }

    bool ListenTcp(int number) {
        port::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(kTcpPortBase + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return Listen(std::move(fd), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    bool Listen(port::UniqueFd fd, const sockaddr* address, socklen_t length) {
        if (!fd.Valid() || bind(fd.Get(), address, length) != 0 || listen(fd.Get(), 8) != 0) {
            return false;
        }
        _fd = std::move(fd);
        return true;
    }

    port::UniqueFd _fd;
    int _number = -1;
};

}  // namespace nimbrel::testing
