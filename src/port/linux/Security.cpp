#include "port/Security.h"

#include "CFRuntime.h"
#include "GraphicalSession.h"
#include "port/AuditToken.h"

namespace {

// The kernel's value for a process that belongs to no login session.
constexpr std::uint32_t kUnsetAuditSession = 4294967295U;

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
    if (session != callerSecuritySession) {
        return errSessionInvalidId;
    }
    audit_token_t token{};
    mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
    if (task_info(mach_task_self(), TASK_AUDIT_TOKEN, reinterpret_cast<task_info_t>(&token),
                  &count) != KERN_SUCCESS) {
        return errSessionInternal;
    }
    auto auditSession = static_cast<std::uint32_t>(audit_token_to_asid(token));
    if (sessionId != nullptr) {
        *sessionId = auditSession;
    }
    if (attributes != nullptr) {
        *attributes = (auditSession == kUnsetAuditSession ? sessionIsRoot : 0) |
                      (nimbrel::port::DisplayIsNamed() ? sessionHasGraphicAccess : 0);
    }
    return errSecSuccess;
}

CFStringRef SecCopyErrorMessageString(OSStatus status, void*) {
    for (const StatusText& entry : kStatusTexts) {
        if (entry.status == status) {
            return nimbrel::port::CreateCFStringFromUTF8(entry.text);
        }
    }
    return nullptr;
}
