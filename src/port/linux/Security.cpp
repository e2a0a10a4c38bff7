/*
 * Answers two Security calls from local sources: session details come from the caller's login
 * session through the system login calls, and error messages come from a short fixed table of
 * statuses and texts.
 */
#include "port/Security.h"

#include "CFRuntime.h"
#include "CallerSession.h"

namespace {

struct StatusText {
    OSStatus status;
    const char* text;
};

constexpr StatusText kStatusTexts[] = {
    {errSecSuccess, "No error."},
    {errSecParam, "One or more parameters passed to a function were not valid."},
    {errSessionInternal, "The audit session of the process could not be read."},
    {errSessionInvalidId, "The session id is not valid."},
};

}  // namespace

OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* sessionId,
                        SessionAttributeBits* attributes) {
    // Only the caller's own session can be asked about; any other id is refused.
    if (session != callerSecuritySession) {
        return errSessionInvalidId;
    }
    return nimbrel::port::GetCallerSessionInfo(nimbrel::port::SystemLoginSessionCalls(), sessionId,
                                               attributes);
}

CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) {
            return nimbrel::port::CreateCFStringFromUTF8(entry.text);
        }
    }
    // A status missing from the table gives nullptr, not a generic text.
    return nullptr;
}
