#pragma once

// The Security framework's session attributes and its error texts. Here the caller's security
// session is its login session as the login manager knows it: graphics access for a session of
// type x11 or wayland, never the root session. Where it knows none, the kernel's audit session and
// the environment tell: a process outside any login session (its audit session id unset) runs in
// the root session, and graphics access needs a display that can be reached.

#include <cstdint>

#include "port/CFBase.h"

using OSStatus = std::int32_t;
using SecuritySessionId = std::uint32_t;
using SessionAttributeBits = std::uint32_t;

inline constexpr SecuritySessionId callerSecuritySession = static_cast<SecuritySessionId>(-1);

inline constexpr SessionAttributeBits sessionIsRoot = 0x0001;
inline constexpr SessionAttributeBits sessionHasGraphicAccess = 0x0010;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSessionInternal = -60008;
inline constexpr OSStatus errSessionInvalidId = -60500;

// Only the caller's own session can be asked for. Either output may be null. The session id is the
// audit session id.
OSStatus SessionGetInfo(SecuritySessionId session, SecuritySessionId* sessionId,
                        SessionAttributeBits* attributes);

// The text for a status (owned by the caller), or null for a status it has none for.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
