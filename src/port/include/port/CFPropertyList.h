#pragma once

// Reading XML and binary property lists into Core Foundation objects.

#include "port/CFBase.h"
#include "port/CFData.h"
#include "port/CFError.h"
#include "port/CFStream.h"

enum CFPropertyListFormat : CFIndex {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

enum CFPropertyListMutabilityOptions : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

// Codes of the errors in kCFErrorDomainCocoa that reading gives.
enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
};

// The property list in `data`: a new object of the root's type, with mutable arrays and
// dictionaries when the options ask for them (strings, numbers and data stay immutable). Null for
// anything that is not a whole XML or binary property list, with an error when asked for. XML
// text is read in the encoding that its byte-order mark or else its declaration names (UTF-8
// without either). A keyed-archive identifier reads as an object of a type of its own, whose
// description is "CFKeyedArchiverUID". Nesting deeper than 512 containers is refused, except
// inside an entry of a root dictionary: that entry is left out and the rest is read.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);

// As above, for the bytes of an open stream up to streamLength (0: to the end of the stream). The
// stream is left open.
CFPropertyListRef CFPropertyListCreateWithStream(CFAllocatorRef allocator, CFReadStreamRef stream,
                                                 CFIndex streamLength, CFOptionFlags options,
                                                 CFPropertyListFormat* format, CFErrorRef* error);
