/*
 * Keeps one append-mode descriptor per log path in a map and writes whole texts through it.
 * OpenCurrent reopens a path when a different regular file, judged by device and inode, now sits
 * at that name, as after the old one was moved away. Append writes only through a descriptor that
 * is already open and returns the number of bytes written.
 */
#include "logging/LogFileStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "logging/LogFiles.h"

namespace nimbrel::logging {

namespace {

FileStatus StatusOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_size),
            {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

}  // namespace

LogFileStreams::~LogFileStreams() {
    for (const auto& [path, file] : _files) {
        if (file.fd >= 0) {
            ::close(file.fd);
        }
    }
}

std::optional<FileStatus> LogFileStreams::OpenCurrent(const std::string& path) {
    const FileIdentity opened = OpenIfClosed(path).identity;
    std::optional<FileStatus> status = FileStatusAt(path);
    if (status && status->identity != opened) {
        Drop(path);
        OpenIfClosed(path);
    }
    return status;
}

LogFileStreams::OpenFile& LogFileStreams::OpenIfClosed(const std::string& path) {
    OpenFile& file = _files.try_emplace(path).first->second;
    if (file.fd < 0) {
        // O_APPEND places each write at the current end of the file, even when another writer
        // appends too.
        file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kDefaultFileMode);
        struct stat info {};
        file.identity =
            file.fd >= 0 && ::fstat(file.fd, &info) == 0 ? StatusOf(info).identity : FileIdentity{};
    }
    return file;
}

std::size_t LogFileStreams::Append(const std::string& path, std::string_view text) {
    const auto found = _files.find(path);
    // Append never opens anything: a path that has not been opened writes nothing and returns 0.
    if (found == _files.end() || found->second.fd < 0) {
        return 0;
    }
    return WriteFully(found->second.fd, text);
}

void LogFileStreams::Drop(const std::string& path) {
    const auto found = _files.find(path);
    if (found == _files.end()) {
        return;
    }
    if (found->second.fd >= 0) {
        ::close(found->second.fd);
    }
    _files.erase(found);
}

std::size_t WriteFully(int fd, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        // EINTR retries the same chunk. Any other failure, or a zero write, stops the loop, and
        // the count shows the shortfall: 100 bytes with a failure after 60 return 60.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return text.size() - left;
}

std::optional<FileStatus> FileStatusAt(const std::string& path) {
    struct stat info {};
    // Directories and other non-regular files count as absent.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return StatusOf(info);
}

}  // namespace nimbrel::logging
