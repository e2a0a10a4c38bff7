#pragma once

// The writer thread's open log files, one append-only descriptor per path, reused between records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nimbrel::logging {

// Which file a path or a descriptor leads to.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
    std::uint64_t size = 0;
    FileIdentity identity;
};

class LogFileStreams {
  public:
    LogFileStreams() = default;
    LogFileStreams(const LogFileStreams&) = delete;
    LogFileStreams& operator=(const LogFileStreams&) = delete;
    ~LogFileStreams();

    // Makes the path's descriptor lead to the file now at the path, opening it (and creating it if
    // missing) when it is closed or when the open file is no longer there: another process that
    // writes the same log may have moved it aside. Returns the status of the file at the path, or
    // nothing when the path cannot be examined. A failed open leaves the path closed; Append then
    // fails.
    std::optional<FileStatus> OpenCurrent(const std::string& path);
    // Writes the text at the end of the file; returns how many bytes got there (all of them
    // unless writing failed).
    std::size_t Append(const std::string& path, std::string_view text);
    // Closes the file; the next OpenCurrent opens the path afresh.
    void Drop(const std::string& path);

  private:
    struct OpenFile {
        int fd = -1;  // -1: known path, not open
        FileIdentity identity;
    };

    OpenFile& OpenIfClosed(const std::string& path);

    std::unordered_map<std::string, OpenFile> _files;
};

// Writes all of text to the descriptor, continuing after partial writes and interruptions; returns
// the bytes written, fewer than the text's only when writing failed.
std::size_t WriteFully(int fd, std::string_view text);

// The status the file system reports for the path (not for an open descriptor, so that a
// deleted or replaced file shows).
std::optional<FileStatus> FileStatusAt(const std::string& path);

}  // namespace nimbrel::logging
