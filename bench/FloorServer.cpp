// The floor for the request round trip: one thread that accepts, reads once, writes a fixed-shape
// answer and closes. No logging, no peer check, no thread hand-off.
// With --protocol-calls it also makes the system calls that the protocol asks of every connection
// and that the floor leaves out: the peer's credentials, the parent process id for each answer, a
// read that does not wait when the request has arrived, and a shutdown before the close. What the
// helper spends beyond that is its own.
// With --helper-shape it makes the protocol's calls from the process shape the helper needs: it
// serves on a second thread while the main thread sleeps, and that thread's accept waits at most
// 10 s (the listening socket's receive limit), as the helper's runner does so that its threads fall
// back when it is idle. What the helper spends beyond that is its own code.
// Usage: nimbrel_floor_server SOCKET_PATH [--protocol-calls | --helper-shape]   (serves until
// killed)

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void ServeBare(int connection, const std::string& answer) {
    char request[1024];
    if (read(connection, request, sizeof request) > 0) {
        [[maybe_unused]] const ssize_t written = write(connection, answer.data(), answer.size());
    }
    close(connection);
}

void ServeWithProtocolCalls(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length);
    char request[256];
    ssize_t got = recv(connection, request, sizeof request - 1, MSG_DONTWAIT);
    if (got < 0) {
        got = recv(connection, request, sizeof request - 1, 0);
    }
    if (got > 0) {
        const std::string answer = "1,get-parent-pid," + std::to_string(getppid());
        [[maybe_unused]] const ssize_t written =
            send(connection, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    shutdown(connection, SHUT_WR);
    close(connection);
}

enum class Shape { Bare, ProtocolCalls, HelperShape };

[[noreturn]] void Serve(int listening, Shape shape) {
    const std::string answer = "1,get-parent-pid," + std::to_string(getppid());
    for (;;) {
        const int connection = accept(listening, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        if (shape == Shape::Bare) {
            ServeBare(connection, answer);
        } else {
            ServeWithProtocolCalls(connection);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Shape shape = Shape::Bare;
    if (argc == 3 && std::strcmp(argv[2], "--protocol-calls") == 0) {
        shape = Shape::ProtocolCalls;
    } else if (argc == 3 && std::strcmp(argv[2], "--helper-shape") == 0) {
        shape = Shape::HelperShape;
    } else if (argc != 2) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH [--protocol-calls | --helper-shape]\n",
                     argv[0]);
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
    if (shape != Shape::HelperShape) {
        Serve(listening, shape);
    }
    const timeval waitLimit{10, 0};
    setsockopt(listening, SOL_SOCKET, SO_RCVTIMEO, &waitLimit, sizeof waitLimit);
    std::thread(Serve, listening, shape).join();
}
