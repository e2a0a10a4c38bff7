// Request round trips against a running server: each client thread connects, writes the request,
// reads to the end of the stream and closes, over and over. Prints one line:
//   clients=N requests=TOTAL p50_us=... p99_us=... throughput_rps=... failures=... sent=ALL
// where TOTAL counts the timed requests and ALL the warm-up requests as well (what the server's
// CPU time covers).
// Usage: nimbrel_bench_client SOCKET_PATH CLIENTS REQUESTS_PER_CLIENT [REQUEST]

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Percentile.h"

using nimbrel::bench::Percentile;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpRequests = 200;

struct Target {
    sockaddr_un address{};
    std::string request;
};

// One complete exchange; false when any step failed or no answer came.
bool RoundTrip(const Target& target) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool answered = false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&target.address), sizeof target.address) ==
            0 &&
        write(fd, target.request.data(), target.request.size()) ==
            static_cast<ssize_t>(target.request.size())) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            answered = true;
        }
        answered = answered && got == 0;
    }
    close(fd);
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH CLIENTS REQUESTS_PER_CLIENT [REQUEST]\n",
                     argv[0]);
        return 2;
    }
    Target target;
    target.address.sun_family = AF_UNIX;
    std::strncpy(target.address.sun_path, argv[1], sizeof target.address.sun_path - 1);
    const int clients = std::max(1, std::atoi(argv[2]));
    const int perClient = std::max(1, std::atoi(argv[3]));
    target.request = argc > 4 ? argv[4] : "1,get-parent-pid";

    for (int i = 0; i < kWarmUpRequests; ++i) {
        RoundTrip(target);
    }

    std::vector<std::vector<double>> samples(clients);
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            samples[c].reserve(perClient);
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < perClient; ++i) {
                const auto start = Clock::now();
                if (!RoundTrip(target)) {
                    ++failures;
                }
                samples[c].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
        });
    }
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> all;
    for (const auto& own : samples) {
        all.insert(all.end(), own.begin(), own.end());
    }
    const std::size_t total = all.size();
    const double p50 = Percentile(all, 0.50);
    const double p99 = Percentile(all, 0.99);
    std::printf(
        "clients=%d requests=%zu p50_us=%.1f p99_us=%.1f throughput_rps=%.0f failures=%d "
        "sent=%zu\n",
        clients, total, p50, p99, static_cast<double>(total) / seconds, failures.load(),
        total + kWarmUpRequests);
    return failures.load() == 0 ? 0 : 1;
}
