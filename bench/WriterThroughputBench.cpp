// Lines per second that the writer gets into a file when every line is followed by a flush and a
// size check (what our log files require): our writer thread against spdlog's synchronous rotating
// file sink flushing every message. Both append the same ~80-byte message with a timestamp prefix.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "BenchFiles.h"
#include "logging/Logger.h"

namespace nimbrel::bench {

namespace {

// Lines per measured batch: about 2.6 MB, below the 10 MiB at which both would rotate.
constexpr int kLines = 20000;
constexpr std::size_t kMaxFileSize = 10485760;
constexpr std::size_t kRotatedFiles = 4;
constexpr const char* kSource = "WriterThroughputBench";

// The records are queued while writing is still disabled, so the timing covers the writer alone.
void BM_Writer_Ours(benchmark::State& state) {
    ScratchDirectory directory("nimbrel-bench-writer");
    const std::string path = directory.Join("Logs/ours.log");
    const std::string source = kSource;
    const std::string message = kEightyByteMessage;
    for (auto _ : state) {
        std::filesystem::remove(path);
        logging::Logger logger;
        logger.Start();
        logger.SetOutputs(logging::LogOutput::File);
        logger.SetLogFile(path);
        for (int i = 0; i < kLines; ++i) {
            logger.Log(logging::Severity::Info, source, message, logging::LogOutput::Default,
                       logging::kOrdinaryRecord);
        }
        const auto start = std::chrono::steady_clock::now();
        logger.EnableWriting();
        if (!logger.Flush(std::chrono::seconds(60))) {
            state.SkipWithError("the writer did not finish");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_Writer_SpdlogRotatingSync(benchmark::State& state) {
    ScratchDirectory directory("nimbrel-bench-writer-spdlog");
    const std::string path = directory.Join("spdlog.log");
    const std::string message = kEightyByteMessage;
    for (auto _ : state) {
        std::filesystem::remove(path);
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize,
                                                                           kRotatedFiles);
        spdlog::logger logger("bench-rotating", sink);
        logger.set_pattern("%Y-%m-%d %H:%M:%S.%e %z,%l,,bench,%t,%v");
        logger.flush_on(spdlog::level::trace);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kLines; ++i) {
            logger.info("{},{}", kSource, message);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

BENCHMARK(BM_Writer_Ours)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Writer_SpdlogRotatingSync)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace nimbrel::bench
