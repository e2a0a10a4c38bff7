#pragma once

// The Mach task audit token and the pieces of it that the helper reads. On Linux the audit session
// id is that of the login manager's session for the process (its own, else its user's display
// session, where logind runs), else the kernel's /proc/self/sessionid (4294967295 for a process
// outside any login session).

#include <cstdint>

using kern_return_t = int;
using mach_port_t = unsigned int;
using task_t = mach_port_t;
using task_flavor_t = unsigned int;
using task_info_t = int*;
using mach_msg_type_number_t = unsigned int;
using au_asid_t = std::int32_t;

struct audit_token_t {
    unsigned int val[8];
};

#define KERN_SUCCESS 0
#define KERN_INVALID_ARGUMENT 4
#define KERN_FAILURE 5
#define TASK_AUDIT_TOKEN 15
#define TASK_AUDIT_TOKEN_COUNT (sizeof(audit_token_t) / sizeof(unsigned int))

mach_port_t mach_task_self();
kern_return_t task_info(task_t task, task_flavor_t flavor, task_info_t info,
                        mach_msg_type_number_t* count);
au_asid_t audit_token_to_asid(audit_token_t token);
const char* mach_error_string(kern_return_t result);
