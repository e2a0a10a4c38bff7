#include "port/CoreGraphicsSession.h"

#include "CallerSession.h"

// Binds the session dictionary to the real system calls. The caller owns the result.
CFDictionaryRef CGSessionCopyCurrentDictionary() {
    return nimbrel::port::CopyCallerSessionDictionary(nimbrel::port::SystemLoginSessionCalls());
}
