/*
 * Owns one file descriptor, -1 when empty, and closes it on destruction or when Reset replaces it.
 * Moves hand the descriptor over and leave the source at -1, and Release gives it up without
 * closing it, so each descriptor is closed at most once by its holders.
 */
#pragma once

// A file descriptor closed when its holder ends.

#include <unistd.h>

#include <utility>

namespace nimbrel::port {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other._fd, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return _fd; }
    bool Valid() const { return _fd >= 0; }
    int Release() { return std::exchange(_fd, -1); }
    void Reset(int fd = -1) {
        if (_fd >= 0) {
            ::close(_fd);
        }
        _fd = fd;
    }

  private:
    int _fd = -1;
};

}  // namespace nimbrel::port
