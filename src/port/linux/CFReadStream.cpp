/*
 * Implements read streams over files: a stream keeps a filesystem path from creation, opens a
 * read-only descriptor in CFReadStreamOpen, and reads straight from that descriptor. The status
 * field holds the state machine. Opening leads from NotOpen to Open or Error, an empty read leads
 * to AtEnd, a failed read to Error, and closing to Closed. CFReadStreamRead answers only in Open
 * or AtEnd.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "CFRuntime.h"
#include "port/CFStream.h"

using nimbrel::port::kReadStreamTypeID;

struct __CFReadStream final : __CFObject {
    explicit __CFReadStream(std::string filePath)
        : __CFObject(kReadStreamTypeID), path(std::move(filePath)) {}
    ~__CFReadStream() { CloseDescriptor(); }

    // Resetting the descriptor to -1 means that closing twice, or closing and then destroying,
    // closes it only once.
    void CloseDescriptor() {
        if (descriptor >= 0) {
            close(descriptor);
            descriptor = -1;
        }
    }
    void Destroy() const override { delete this; }

    const std::string path;
    int descriptor = -1;
    CFStreamStatus status = kCFStreamStatusNotOpen;
};

namespace {

__CFReadStream* AsStream(CFReadStreamRef stream) {
    return nimbrel::port::Checked<__CFReadStream>(stream, kReadStreamTypeID);
}

}  // namespace

CFTypeID CFReadStreamGetTypeID() {
    return kReadStreamTypeID;
}

CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL) {
    char path[4096];
    if (!CFURLGetFileSystemRepresentation(fileURL, true, reinterpret_cast<UInt8*>(path),
                                          sizeof path)) {
        return nullptr;
    }
    return new __CFReadStream(path);
}

Boolean CFReadStreamOpen(CFReadStreamRef stream) {
    __CFReadStream* object = AsStream(stream);
    // A stream opens at most once; after closing or a failed open it cannot be reopened.
    if (object == nullptr || object->status != kCFStreamStatusNotOpen) {
        return false;
    }
    object->descriptor = open(object->path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    object->status = object->descriptor >= 0 ? kCFStreamStatusOpen : kCFStreamStatusError;
    return object->descriptor >= 0;
}

void CFReadStreamClose(CFReadStreamRef stream) {
    __CFReadStream* object = AsStream(stream);
    if (object != nullptr) {
        object->CloseDescriptor();
        object->status = kCFStreamStatusClosed;
    }
}

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream) {
    __CFReadStream* object = AsStream(stream);
    return object == nullptr ? kCFStreamStatusError : object->status;
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength) {
    __CFReadStream* object = AsStream(stream);
    if (object == nullptr || buffer == nullptr || bufferLength < 0 ||
        (object->status != kCFStreamStatusOpen && object->status != kCFStreamStatusAtEnd)) {
        return -1;
    }
    ssize_t count;
    do {
        // Reads interrupted by a signal are retried instead of being reported as failures.
        count = read(object->descriptor, buffer, static_cast<std::size_t>(bufferLength));
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        object->status = kCFStreamStatusError;
        return -1;
    }
    // A zero-length request returns 0 without marking the end, and reads stay allowed in AtEnd.
    if (count == 0 && bufferLength > 0) {
        object->status = kCFStreamStatusAtEnd;
    }
    return count;
}
