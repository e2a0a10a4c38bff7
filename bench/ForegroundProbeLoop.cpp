// The foreground-application probe called in a loop in a process of its own, without the service
// around it: what the probe and the port cost per query, to set beside the floor and beside the
// same probe answering "get-fgapp" inside the helper. Prints one line:
//   queries=N p50_us=... p99_us=... failures=N answer=NAME,PID,TITLE
// Usage: nimbrel_bench_fgapp_probe QUERIES   (DISPLAY names the server)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Percentile.h"
#include "probes/ForegroundApplication.h"

using nimbrel::bench::Percentile;

namespace {

constexpr int kWarmUpQueries = 200;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s QUERIES\n", argv[0]);
        return 2;
    }
    const int queries = std::max(1, std::atoi(argv[1]));
    int failures = 0;
    std::optional<std::vector<std::string>> answer;
    for (int i = 0; i < kWarmUpQueries; ++i) {
        failures += nimbrel::probes::GetForegroundApplicationDetails() ? 0 : 1;
    }
    std::vector<double> samples;
    samples.reserve(queries);
    for (int i = 0; i < queries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        answer = nimbrel::probes::GetForegroundApplicationDetails();
        samples.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
        failures += answer ? 0 : 1;
    }
    const double p50 = Percentile(samples, 0.50);
    const double p99 = Percentile(samples, 0.99);
    std::printf("queries=%d p50_us=%.1f p99_us=%.1f failures=%d answer=%s\n", queries, p50, p99,
                failures,
                answer ? ((*answer)[0] + "," + (*answer)[1] + "," + (*answer)[2]).c_str() : "");
    return failures == 0 ? 0 : 1;
}
