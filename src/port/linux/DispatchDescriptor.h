#pragma once

#include <unistd.h>

#include <utility>

namespace nimbrel::port {

// One owned descriptor of the dispatch machinery (epoll, eventfd, self-pipe), closed at scope exit.
class OwnedDescriptor {
  public:
    OwnedDescriptor() = default;
    explicit OwnedDescriptor(int fd) : _fd(fd) {}
    ~OwnedDescriptor() {
        if (_fd >= 0) {
            close(_fd);
        }
    }
    OwnedDescriptor(OwnedDescriptor&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
        std::swap(_fd, other._fd);
        return *this;
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;

    int Get() const { return _fd; }
    bool Valid() const { return _fd >= 0; }

  private:
    int _fd = -1;
};

}  // namespace nimbrel::port
