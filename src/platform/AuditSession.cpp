/*
 * Reads the current task's audit token through a Mach task_info query and extracts its audit
 * session id from it. A failed query is logged with the kernel error text and returns nothing.
 */
#include "platform/AuditSession.h"

#include "logging/Logger.h"
#include "platform/SystemErrorText.h"
#include "port/AuditToken.h"

namespace nimbrel::platform {

std::optional<std::int32_t> GetAuditSessionIdentifier() {
    audit_token_t token{};
    // The count passes in the token buffer's size and receives the size actually filled.
    mach_msg_type_number_t count = TASK_AUDIT_TOKEN_COUNT;
    kern_return_t result = task_info(mach_task_self(), TASK_AUDIT_TOKEN,
                                     reinterpret_cast<task_info_t>(&token), &count);
    if (result != KERN_SUCCESS) {
        logging::LogError(
            "GetAuditSessionIdentifier",
            "Unable to extract session identifier for current process: " + MachErrorText(result));
        return std::nullopt;
    }
    return audit_token_to_asid(token);
}

}  // namespace nimbrel::platform
