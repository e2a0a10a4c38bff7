/*
 * Gives each test binary one log file and lets every LogCapture read only what was appended after
 * it was made. The first State() call makes a temporary directory and points the process-wide
 * Logger at a file inside it. EndCapture, registered with atexit, shuts the Logger down before
 * deleting that directory. A capture keeps a byte offset into the file: it flushes the writer,
 * reads from the offset and moves the offset past each line it read.
 */
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/TempDir.h"

namespace nimbrel::testing {

namespace {

// Bound for each flush wait; the 10 s promised in the header is this value.
constexpr std::chrono::milliseconds kWriterDeadline{10000};

struct CaptureState {
    // Stays declared before logFilePath: members initialise in declaration order, and the path is
    // joined from the directory.
    std::unique_ptr<TempDir> directory = std::make_unique<TempDir>();
    std::string logFilePath = directory->Join("Logs/Nimbrel/nBInSessionHelper.log");
};

// At exit the writer is stopped before the directory goes, so that no record recreates it.
void EndCapture();

CaptureState& State() {
    static CaptureState& state = *[] {
        // Allocated and never deleted, so it still exists when EndCapture runs at exit.
        auto* created = new CaptureState;
        logging::Logger& logger = logging::TheLogger();
        logger.Start();
        logger.SetOutputs(logging::LogOutput::File);
        logger.SetLogFile(created->logFilePath);
        logger.EnableWriting();
        std::atexit(EndCapture);
        return created;
    }();
    return state;
}

void EndCapture() {
    logging::TheLogger().Shutdown();
    State().directory.reset();
}

std::uint64_t FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

void WaitForWriter() {
    if (!logging::TheLogger().Flush(kWriterDeadline)) {
        ADD_FAILURE() << "the log writer did not write the queued records within "
                      << kWriterDeadline.count() << " ms";
    }
}

}  // namespace

LogCapture::LogCapture(logging::Severity minimum) {
    State();
    logging::TheLogger().SetMinimumSeverity(static_cast<std::int32_t>(minimum));
    WaitForWriter();
    // Flushing first keeps records queued before this capture below the offset; a file not yet
    // created gives offset 0.
    _offset = FileSize(State().logFilePath);
}

std::vector<std::string> LogCapture::NewLines() {
    WaitForWriter();
    std::ifstream in(State().logFilePath, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(_offset));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // One byte per line for the newline that getline dropped; the binary stream keeps sizes
        // equal to file bytes.
        _offset += line.size() + 1;
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogCapture::NewMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : NewLines()) {
        messages.push_back(LevelSourceMessage(line));
    }
    return messages;
}

std::string LogCapture::LogFilePath() {
    return State().logFilePath;
}

std::string LevelSourceMessage(const std::string& line) {
    // timestamp,LEVEL,,user,thread,source,message - the message may hold commas of its own.
    std::size_t fieldStarts[6];
    std::size_t position = 0;
    for (std::size_t& start : fieldStarts) {
        position = line.find(',', position);
        if (position == std::string::npos) {
            return line;
        }
        start = ++position;
    }
    // Example: "T,INFO ,,u,t,main,hi" gives starts 2, 8, 9, 11, 13 and 18, the level "INFO "
    // trimmed to INFO, and the result "INFO,main,hi".
    std::string level = line.substr(fieldStarts[0], fieldStarts[1] - 1 - fieldStarts[0]);
    while (!level.empty() && level.back() == ' ') {
        level.pop_back();
    }
    return level + "," + line.substr(fieldStarts[4]);
}

}  // namespace nimbrel::testing
