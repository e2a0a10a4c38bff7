#pragma once

// Read streams on files.

#include "port/CFBase.h"
#include "port/CFURL.h"

using CFReadStreamRef = struct __CFReadStream*;

enum CFStreamStatus : CFIndex {
    kCFStreamStatusNotOpen = 0,
    kCFStreamStatusOpening = 1,
    kCFStreamStatusOpen = 2,
    kCFStreamStatusReading = 3,
    kCFStreamStatusWriting = 4,
    kCFStreamStatusAtEnd = 5,
    kCFStreamStatusClosed = 6,
    kCFStreamStatusError = 7,
};

CFTypeID CFReadStreamGetTypeID();
// The file is not touched until the stream is opened.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef allocator, CFURLRef fileURL);
// False when the stream was opened before or the file cannot be opened for reading. Nothing blocks:
// a FIFO without a writer reads as empty, and waiting for a writer's data reads as an error.
Boolean CFReadStreamOpen(CFReadStreamRef stream);
void CFReadStreamClose(CFReadStreamRef stream);
CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef stream);
// Bytes read, 0 at the end of the file, -1 on an error or a stream that is not open.
CFIndex CFReadStreamRead(CFReadStreamRef stream, UInt8* buffer, CFIndex bufferLength);
