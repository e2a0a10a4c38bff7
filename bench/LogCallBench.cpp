// Cost of one log call on the caller's thread while a writer thread appends to a real file: ours
// against spdlog's asynchronous logger with a file sink. Each call is timed on its own so that the
// counters p50_ns and p99_ns show the distribution, not only the mean.

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "logging/Logger.h"

namespace nimbrel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Calls between two waits for the writer: the burst stays far below both queues' limits, so
// neither logger drops or blocks, and each burst starts with the writer asleep as it usually is.
constexpr int kBurst = 256;
constexpr auto kWriterDeadline = std::chrono::seconds(30);
constexpr const char* kSource = "LogCallBench";

// The cost of reading the clock twice, subtracted from every sample.
std::int64_t ClockOverheadNs() {
    static const std::int64_t overhead = [] {
        std::vector<std::int64_t> samples(100000);
        for (auto& sample : samples) {
            const auto start = Clock::now();
            const auto end = Clock::now();
            sample = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
        }
        std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
        return samples[samples.size() / 2];
    }();
    return overhead;
}

struct Percentiles {
    std::vector<std::int64_t> samples;

    void Add(Clock::duration elapsed) {
        samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() -
                          ClockOverheadNs());
    }
    double At(double fraction) {
        if (samples.empty()) {
            return 0;
        }
        const auto index = static_cast<std::size_t>(fraction * (samples.size() - 1));
        std::nth_element(samples.begin(), samples.begin() + index, samples.end());
        return static_cast<double>(std::max<std::int64_t>(samples[index], 0));
    }
    void Report(benchmark::State& state) {
        state.counters["p50_ns"] = benchmark::Counter(At(0.50), benchmark::Counter::kAvgThreads);
        state.counters["p99_ns"] = benchmark::Counter(At(0.99), benchmark::Counter::kAvgThreads);
    }
};

// Runs bursts of timed calls, letting the writer catch up between bursts outside the timing.
template <typename Call, typename Drain>
void TimedBursts(benchmark::State& state, Call call, Drain drain) {
    Percentiles percentiles;
    percentiles.samples.reserve(1 << 20);
    int inBurst = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        call();
        const auto end = Clock::now();
        percentiles.Add(end - start);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (++inBurst == kBurst) {
            inBurst = 0;
            drain();
        }
    }
    percentiles.Report(state);
}

// The loggers live on until the process ends (their writers may still run); their folders are
// removed at exit.
ScratchDirectory& OursDirectory() {
    static ScratchDirectory directory{"nimbrel-bench-ours"};
    return directory;
}

ScratchDirectory& SpdlogDirectory() {
    static ScratchDirectory directory{"nimbrel-bench-spdlog"};
    return directory;
}

struct OurLogger {
    ScratchDirectory& directory = OursDirectory();
    logging::Logger logger;

    OurLogger() {
        logger.Start();
        logger.SetMinimumSeverity(static_cast<std::int32_t>(logging::Severity::Info));
        logger.SetOutputs(logging::LogOutput::File);
        logger.SetLogFile(directory.Join("Logs/ours.log"));
        logger.EnableWriting();
    }
};

OurLogger& Ours() {
    static OurLogger& ours = *new OurLogger;
    return ours;
}

struct SpdlogAsync {
    ScratchDirectory& directory = SpdlogDirectory();
    std::shared_ptr<spdlog::logger> logger;

    SpdlogAsync() {
        spdlog::init_thread_pool(8192, 1);
        logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>(
            "bench-async", directory.Join("spdlog.log"));
        // The same fields as our line: time with milliseconds and offset, level, user, thread.
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %z,%l,,bench,%t,%v");
    }
};

SpdlogAsync& Spdlog() {
    static SpdlogAsync& spdlogAsync = *new SpdlogAsync;
    return spdlogAsync;
}

// Other benchmark threads may be in the middle of their own bursts.
void WaitForSpdlogWriter(int threads) {
    const std::size_t othersBursts = static_cast<std::size_t>(kBurst) * (threads - 1);
    const auto deadline = Clock::now() + kWriterDeadline;
    while (spdlog::thread_pool()->queue_size() > othersBursts && Clock::now() < deadline) {
        std::this_thread::yield();
    }
}

void BM_LogCall_Ours(benchmark::State& state) {
    logging::Logger& logger = Ours().logger;
    const std::string source = kSource;
    const std::string message = kEightyByteMessage;
    TimedBursts(
        state,
        [&] {
            logger.Log(logging::Severity::Info, source, message, logging::LogOutput::Default,
                       logging::kOrdinaryRecord);
        },
        [&] { logger.Flush(kWriterDeadline); });
}

void BM_LogCall_SpdlogAsync(benchmark::State& state) {
    spdlog::logger& logger = *Spdlog().logger;
    const std::string message = kEightyByteMessage;
    const int threads = state.threads();
    TimedBursts(
        state, [&] { logger.info("{},{}", kSource, message); },
        [threads] { WaitForSpdlogWriter(threads); });
}

// What every log call pays for its record's time, whatever the queue behind it.
void BM_SystemClockRead(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::system_clock::now());
    }
}

}  // namespace

// A fixed count: with manual time the library would otherwise run the calls for as long as the
// (untimed) waits for the writer make it think it needs.
constexpr int kCalls = kBurst * 400;
BENCHMARK(BM_LogCall_Ours)->UseManualTime()->Iterations(kCalls)->Threads(1)->Threads(4);
BENCHMARK(BM_LogCall_SpdlogAsync)->UseManualTime()->Iterations(kCalls)->Threads(1)->Threads(4);
BENCHMARK(BM_SystemClockRead);

}  // namespace nimbrel::bench
