#pragma once

// The writer thread's open log files, one append-only descriptor per path, reused between records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nimbrel::logging {

class LogFileStreams {
  public:
    LogFileStreams() = default;
    LogFileStreams(const LogFileStreams&) = delete;
    LogFileStreams& operator=(const LogFileStreams&) = delete;
    ~LogFileStreams();

    // Creates the file if missing. A failed open leaves the path closed; Append then fails.
    void OpenIfClosed(const std::string& path);
    // Writes the text at the end of the file; returns how many bytes got there (all of them
    // unless writing failed).
    std::size_t Append(const std::string& path, std::string_view text);
    // Closes the file; the next OpenIfClosed opens the path afresh.
    void Drop(const std::string& path);

  private:
    std::unordered_map<std::string, int> _descriptors;  // -1: known path, not open
};

// Writes all of text to the descriptor, continuing after partial writes and interruptions; returns
// the bytes written, fewer than the text's only when writing failed.
std::size_t WriteFully(int fd, std::string_view text);

// The size the file system reports for the path (not for an open descriptor, so that a deleted or
// replaced file shows).
std::optional<std::uint64_t> FileSizeAt(const std::string& path);

}  // namespace nimbrel::logging
