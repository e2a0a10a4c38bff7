#include "logging/LogFileStreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace nimbrel::logging {

namespace {

constexpr mode_t kDefaultFileMode = 0666;  // narrowed by the process's file-creation mask

}  // namespace

LogFileStreams::~LogFileStreams() {
    for (const auto& [path, fd] : _descriptors) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void LogFileStreams::OpenIfClosed(const std::string& path) {
    int& fd = _descriptors.try_emplace(path, -1).first->second;
    if (fd < 0) {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kDefaultFileMode);
    }
}

std::size_t LogFileStreams::Append(const std::string& path, std::string_view text) {
    const auto found = _descriptors.find(path);
    if (found == _descriptors.end() || found->second < 0) {
        return 0;
    }
    return WriteFully(found->second, text);
}

void LogFileStreams::Drop(const std::string& path) {
    const auto found = _descriptors.find(path);
    if (found == _descriptors.end()) {
        return;
    }
    if (found->second >= 0) {
        ::close(found->second);
    }
    _descriptors.erase(found);
}

std::size_t WriteFully(int fd, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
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

std::optional<std::uint64_t> FileSizeAt(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    return size;
}

}  // namespace nimbrel::logging
