#pragma once

// The session the process is reported in, for the audit token, the Security session attributes and
// the graphical session's dictionary: the login manager's session where it knows one (the process's
// own, else its user's display session), otherwise the kernel's audit session and the display the
// environment names. The face's calls pass the real system calls; tests pass their own.

#include <cstdint>
#include <optional>

#include "LoginSession.h"
#include "port/CFDictionary.h"
#include "port/Security.h"

namespace nimbrel::port {

// The login session's audit id, else the kernel's; nothing when neither can be had.
std::optional<std::uint32_t> CallerAuditSessionId(const LoginSessionCalls& calls);

// SessionGetInfo for the caller's own session. Either output may be null.
OSStatus GetCallerSessionInfo(const LoginSessionCalls& calls, SecuritySessionId* sessionId,
                              SessionAttributeBits* attributes);

// CGSessionCopyCurrentDictionary: owned by the caller; null outside a graphical session.
CFDictionaryRef CopyCallerSessionDictionary(const LoginSessionCalls& calls);

}  // namespace nimbrel::port
