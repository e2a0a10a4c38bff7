#include "service/OwnSocketFile.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::service {

void OwnSocketFile::Remember(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    _device = status.st_dev;
    _inode = status.st_ino;
    _known.store(true, std::memory_order_release);
}

namespace {

SocketFileRemoval FailedCall(int error) {
    using Outcome = SocketFileRemoval::Outcome;
    return error == ENOENT ? SocketFileRemoval{Outcome::Missing}
                           : SocketFileRemoval{Outcome::Failed, error};
}

}  // namespace

// Our bound socket holds on to its file's inode until the process ends, so no file made at the path
// in the meantime can carry the same device and inode numbers. The system has no removal on
// condition: a file put in place between the check and the unlink, a few microseconds, would still
// go.
SocketFileRemoval OwnSocketFile::RemoveIfOwn(const std::string& path) const {
    using Outcome = SocketFileRemoval::Outcome;
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) {
        return FailedCall(errno);
    }
    if (!_known.load(std::memory_order_acquire) || status.st_dev != _device ||
        status.st_ino != _inode) {
        return {Outcome::NotOwn};
    }
    if (unlink(path.c_str()) != 0) {
        return FailedCall(errno);
    }
    return {Outcome::Removed};
}

OwnSocketFile& TheOwnSocketFile() {
    static OwnSocketFile& file = *new OwnSocketFile;
    return file;
}

}  // namespace nimbrel::service
