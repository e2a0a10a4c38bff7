// Native-messaging exchanges through the real helper: the agent's "1,get-activetab-url" on the
// helper's socket, relayed as an envelope to an extension that answers at once, timed from connect
// to the end of the answer. Prints one line:
//   mode=M exchanges=N p50_us=... p99_us=... envelopes=E failures=F
// Usage: nimbrel_bench_exchange HELPER_BINARY MODE EXCHANGES
// Modes, by the configuration cache the helper finds:
//   empty      a cache with four empty arrays: the exchange's own cost
//   unchanged  1,000 deny patterns + 1,000 component lines, never touched: only the first exchange
//              loads it; later ones find the same modification time and send empty lists
//   changed    the same cache, its modification time advanced by one second before each exchange
//              (untimed): every exchange reloads it and sends the full configuration
//   missing    no cache file: the helper sends its envelope all the same, with the configuration
//              it has, which is none (empty lists, configTimestamp 0), and logs that the cache
//              could not be read; every envelope is checked to carry that empty configuration

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "ConfigCacheFile.h"
#include "HostedHelper.h"
#include "Percentile.h"
#include "browserconfig/BrowserConfiguration.h"

namespace nimbrel::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUpExchanges = 20;
constexpr const char* kRequest = "1,get-activetab-url";
constexpr const char* kExtensionAnswer = "\"2;2|4,https://bench.example/\"";
constexpr const char* kAgentAnswer = "1,get-activetab-url,https://bench.example/";
constexpr time_t kFirstCacheTime = 1'700'000'000;

enum class Mode { Empty, Unchanged, Changed, Missing };

struct ModeName {
    const char* name;
    Mode mode;
};

constexpr ModeName kModes[] = {{"empty", Mode::Empty},
                               {"unchanged", Mode::Unchanged},
                               {"changed", Mode::Changed},
                               {"missing", Mode::Missing}};

// The answer bytes up to the end of the stream; "\x01" when a step failed, which no answer is.
std::string Exchange(const sockaddr_un& address) {
    const std::string failed = "\x01";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return failed;
    }
    std::string answer = failed;
    const std::size_t length = std::strlen(kRequest);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, kRequest, length) == static_cast<ssize_t>(length)) {
        answer.clear();
        char buffer[4096];
        ssize_t got = 0;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        if (got < 0) {
            answer = failed;
        }
    }
    close(fd);
    return answer;
}

bool SetModificationTime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

struct Run {
    std::vector<double> microseconds;
    int failures = 0;
    std::uint64_t envelopes = 0;
};

bool PrepareCache(Mode mode, const std::string& localRoot, std::string& cachePath) {
    if (mode == Mode::Missing) {
        return true;
    }
    const bool full = mode != Mode::Empty;
    cachePath = WriteConfigCache(localRoot, full ? kDenyPatterns : 0, full ? kComponentLines : 0);
    return !cachePath.empty() && SetModificationTime(cachePath, kFirstCacheTime);
}

Run Measure(Mode mode, const std::string& helperBinary, int exchanges) {
    Run run;
    ScratchDirectory scratch("nimbrel-bench-exchange");
    std::string cachePath;
    if (!PrepareCache(mode, scratch.Join("local"), cachePath)) {
        std::fprintf(stderr, "could not write the configuration cache\n");
        run.failures = exchanges;
        return run;
    }
    // Without a cache the helper has never loaded a configuration: its envelopes carry the
    // document of an empty one.
    const std::string expectedConfiguration =
        mode == Mode::Missing ? browserconfig::BrowserConfiguration().ToJson() : "";
    HostedHelper helper(helperBinary, scratch.Path(), scratch.Join("local"), kExtensionAnswer,
                        expectedConfiguration);
    if (!helper.WaitListening()) {
        std::fprintf(stderr, "the helper did not start listening\n");
        run.failures = exchanges;
        return run;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, helper.SocketPath().c_str(), sizeof address.sun_path - 1);

    run.microseconds.reserve(exchanges);
    for (int i = -kWarmUpExchanges; i < exchanges; ++i) {
        if (mode == Mode::Changed &&
            !SetModificationTime(cachePath, kFirstCacheTime + kWarmUpExchanges + 1 + i)) {
            ++run.failures;
        }
        const auto start = Clock::now();
        const std::string answer = Exchange(address);
        const auto elapsed = Clock::now() - start;
        if (i < 0) {
            continue;
        }
        if (answer != kAgentAnswer) {
            std::fprintf(stderr, "exchange %d: answer \"%s\" after %.1f ms\n", i, answer.c_str(),
                         std::chrono::duration<double, std::milli>(elapsed).count());
            ++run.failures;
        }
        run.microseconds.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    run.envelopes = helper.EnvelopesAnswered();
    const auto expectedEnvelopes = static_cast<std::uint64_t>(kWarmUpExchanges + exchanges);
    if (run.envelopes != expectedEnvelopes) {
        std::fprintf(stderr, "the extension answered %llu envelopes of %llu\n",
                     static_cast<unsigned long long>(run.envelopes),
                     static_cast<unsigned long long>(expectedEnvelopes));
        ++run.failures;
    }
    if (helper.EnvelopesWithoutExpected() != 0) {
        std::fprintf(stderr, "%llu envelopes did not carry the empty configuration\n",
                     static_cast<unsigned long long>(helper.EnvelopesWithoutExpected()));
        run.failures += static_cast<int>(helper.EnvelopesWithoutExpected());
    }
    if (run.failures != 0) {
        scratch.Keep();
        std::fprintf(stderr, "the helper's HOME, with its log, is kept: %s\n",
                     scratch.Path().c_str());
    }
    return run;
}

}  // namespace

}  // namespace nimbrel::bench

int main(int argc, char** argv) {
    using namespace nimbrel::bench;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HELPER_BINARY empty|unchanged|changed|missing EXCHANGES\n",
                     argv[0]);
        return 2;
    }
    const ModeName* chosen =
        std::find_if(std::begin(kModes), std::end(kModes),
                     [&](const ModeName& m) { return m.name == std::string(argv[2]); });
    if (chosen == std::end(kModes)) {
        std::fprintf(stderr, "unknown mode %s\n", argv[2]);
        return 2;
    }
    const int exchanges = std::max(1, std::atoi(argv[3]));
    Run run = Measure(chosen->mode, argv[1], exchanges);
    std::printf("mode=%s exchanges=%zu p50_us=%.1f p99_us=%.1f envelopes=%llu failures=%d\n",
                chosen->name, run.microseconds.size(), Percentile(run.microseconds, 0.50),
                Percentile(run.microseconds, 0.99), static_cast<unsigned long long>(run.envelopes),
                run.failures);
    return run.failures == 0 ? 0 : 1;
}
