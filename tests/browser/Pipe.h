#pragma once

// A pipe whose ends close with the holder, for feeding and reading the channel's frames in tests,
// and what a test asks of a pipe or socket it feeds.

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

namespace nimbrel::browser {

class Pipe {
  public:
    Pipe() {
        int ends[2] = {-1, -1};
        if (pipe(ends) == 0) {
            _read = ends[0];
            _write = ends[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Valid() const { return _read >= 0 && _write >= 0; }
    int ReadEnd() const { return _read; }
    int WriteEnd() const { return _write; }
    void CloseRead() { Close(_read); }
    void CloseWrite() { Close(_write); }

    // Writes all of `bytes`; false when a write fails.
    bool WriteAll(const std::string& bytes) const {
        std::size_t written = 0;
        while (written < bytes.size()) {
            ssize_t result = write(_write, bytes.data() + written, bytes.size() - written);
            if (result <= 0) {
                return false;
            }
            written += static_cast<std::size_t>(result);
        }
        return true;
    }

    // Everything until end of input (the write end must be closed, here or by the writer).
    std::string ReadToEnd() const {
        std::string bytes;
        char buffer[65536];
        ssize_t result = 0;
        while ((result = read(_read, buffer, sizeof buffer)) > 0) {
            bytes.append(buffer, static_cast<std::size_t>(result));
        }
        return bytes;
    }

  private:
    static void Close(int& descriptor) {
        if (descriptor >= 0) {
            close(descriptor);
            descriptor = -1;
        }
    }

    int _read = -1;
    int _write = -1;
};

// Bytes that wait to be read in a pipe or socket.
inline std::size_t PendingBytes(int descriptor) {
    int count = 0;
    return ioctl(descriptor, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
}

// Polls until the reader of `descriptor` has taken everything; false after 20 s.
inline bool WaitUntilDrained(int descriptor) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PendingBytes(descriptor) > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace nimbrel::browser
