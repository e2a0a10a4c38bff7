#pragma once

// Every process that writes a log (the session helper and one helper per browser share the user's
// log folder) rotates it only while it holds this lock: an advisory lock (flock) on a file beside
// the log named "<log file name>.lock", which the rotated-file expression never matches, so pruning
// never deletes it.

#include <chrono>
#include <string>

namespace nimbrel::logging {

// "/a/b/nBInSessionHelper.log" gives "/a/b/nBInSessionHelper.log.lock".
std::string RotationLockPathFor(const std::string& logFilePath);

class RotationLock {
  public:
    // Waits at most `patience` for another process to finish its rotation.
    RotationLock(const std::string& logFilePath, std::chrono::milliseconds patience);
    ~RotationLock();
    RotationLock(const RotationLock&) = delete;
    RotationLock& operator=(const RotationLock&) = delete;

    // False only when another process held the lock past the patience. Where the lock file cannot
    // be made or locked (a folder the user may not write), rotation goes on without it: nothing
    // can move the log aside there, and logging must not stop over a lock.
    bool MayRotate() const { return !_busy; }

  private:
    int _fd = -1;
    bool _busy = false;
};

}  // namespace nimbrel::logging
