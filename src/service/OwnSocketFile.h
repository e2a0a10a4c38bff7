#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace nimbrel::service {

struct SocketFileRemoval {
    enum class Outcome { Removed, Missing, NotOwn, Failed };
    Outcome outcome;
    // The error number of a failed look-up or removal.
    int error = 0;
};

// The socket file that this process bound. A newer instance takes the path over and binds a file of
// its own there, so at the end only the file this process made may be removed.
class OwnSocketFile {
  public:
    // Notes the file that bind has just made at `path`.
    void Remember(const std::string& path);

    // Removes `path` only while it is still the noted file; NotOwn when nothing was noted.
    SocketFileRemoval RemoveIfOwn(const std::string& path) const;

  private:
    // Written once on the main thread, read by the signal handler's thread.
    std::atomic<bool> _known{false};
    dev_t _device = 0;
    ino_t _inode = 0;
};

// Process-wide, never destroyed.
OwnSocketFile& TheOwnSocketFile();

}  // namespace nimbrel::service
