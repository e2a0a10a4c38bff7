// Floods one log from one process, for the tests in which several processes write and rotate the
// same log:
//
//     nimbrel-log-flood LOG_PATH WRITER RECORDS MAX_FILE_SIZE FILES_KEPT
//
// logs "WRITER INDEX ..." for every index below RECORDS, in order, and ends once all are written.
// Exit status 0; 1 for wrong arguments; 2 when the writer did not keep up.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "logging/Logger.h"

namespace {

using nimbrel::logging::Logger;
namespace LogOutput = nimbrel::logging::LogOutput;
using nimbrel::logging::Severity;

// A full queue would drop records, which the tests count on not to happen: the program waits for
// the writer after every batch, which still leaves it far ahead of the disk most of the time.
constexpr std::uint64_t kBatch = 1000;
constexpr std::chrono::seconds kWriterDeadline{120};

template <typename Number>
bool Parse(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t records = 0;
    std::uint64_t maxFileSize = 0;
    std::int32_t filesKept = 0;
    if (argc != 6 || !Parse(argv[3], records) || !Parse(argv[4], maxFileSize) ||
        !Parse(argv[5], filesKept)) {
        std::fprintf(stderr,
                     "usage: nimbrel-log-flood LOG_PATH WRITER RECORDS MAX_FILE_SIZE FILES_KEPT\n");
        return 1;
    }
    const std::string writer = argv[2];
    const std::string padding(80, '.');
    Logger logger;
    logger.Start();
    logger.SetOutputs(LogOutput::File);
    logger.SetMaxFileSize(maxFileSize);
    logger.SetFilesKept(filesKept);
    logger.SetLogFile(argv[1]);
    logger.EnableWriting();
    for (std::uint64_t i = 0; i < records; ++i) {
        logger.Log(Severity::Info, "Flood", writer + " " + std::to_string(i) + " " + padding,
                   LogOutput::Default, nimbrel::logging::kOrdinaryRecord);
        if ((i + 1) % kBatch == 0 && !logger.Flush(kWriterDeadline)) {
            return 2;
        }
    }
    if (!logger.Flush(kWriterDeadline)) {
        return 2;
    }
    logger.Shutdown();
    return 0;
}
