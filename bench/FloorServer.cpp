// The floor for the request round trip: one thread that accepts, reads once, writes a fixed-shape
// answer and closes. No logging, no peer check, no thread hand-off.
// Usage: nimbrel_floor_server SOCKET_PATH   (serves until killed)

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unlink(argv[1]);
    if (listening < 0 ||
        bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listening, SOMAXCONN) != 0) {
        std::perror("floor server");
        return 1;
    }
    const std::string answer = "1,get-parent-pid," + std::to_string(getppid());
    char request[1024];
    for (;;) {
        const int connection = accept(listening, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        if (read(connection, request, sizeof request) > 0) {
            [[maybe_unused]] const ssize_t written =
                write(connection, answer.data(), answer.size());
        }
        close(connection);
    }
}
