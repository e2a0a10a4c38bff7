#include "port/AuditToken.h"

#include <cstring>
#include <optional>

#include "CallerSession.h"

namespace {

// Our own kernel result, outside the platform's ranges, for a session id that cannot be read.
constexpr kern_return_t kAuditSessionUnreadable = 0x4e420001;
// The session id sits where the platform keeps it in the token: the seventh word.
constexpr int kAsidWord = 6;

}  // namespace

mach_port_t mach_task_self() {
    return 1;
}

kern_return_t task_info(task_t task, task_flavor_t flavor, task_info_t info,
                        mach_msg_type_number_t* count) {
    if (task != mach_task_self() || flavor != TASK_AUDIT_TOKEN || info == nullptr ||
        count == nullptr || *count < TASK_AUDIT_TOKEN_COUNT) {
        return KERN_INVALID_ARGUMENT;
    }
    std::optional<std::uint32_t> sessionId =
        nimbrel::port::CallerAuditSessionId(nimbrel::port::SystemLoginSessionCalls());
    if (!sessionId) {
        return kAuditSessionUnreadable;
    }
    audit_token_t token{};
    token.val[kAsidWord] = *sessionId;
    std::memcpy(info, &token, sizeof token);
    *count = TASK_AUDIT_TOKEN_COUNT;
    return KERN_SUCCESS;
}

au_asid_t audit_token_to_asid(audit_token_t token) {
    return static_cast<au_asid_t>(token.val[kAsidWord]);
}

const char* mach_error_string(kern_return_t result) {
    switch (result) {
        case KERN_SUCCESS:
            return "(os/kern) successful";
        case KERN_INVALID_ARGUMENT:
            return "(os/kern) invalid argument";
        case KERN_FAILURE:
            return "(os/kern) failure";
        case kAuditSessionUnreadable:
            return "(os/kern) audit session id unreadable from /proc/self/sessionid";
        default:
            return "unknown error code";
    }
}
