#pragma once

// The details of the login session the helper runs in, for "get-session-details". Every call asks
// the system afresh; nothing is cached.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AuditSession.h"
#include "port/CoreGraphicsSession.h"
#include "port/Security.h"

namespace nimbrel::probes {

// What the probe asks of the system, the real calls unless a test puts its own answers in their
// place. Each member carries the name of the call it stands for.
struct SessionDetailsCalls {
    std::function<std::optional<std::int32_t>()> GetAuditSessionIdentifier =
        platform::GetAuditSessionIdentifier;
    std::function<OSStatus(SecuritySessionId, SecuritySessionId*, SessionAttributeBits*)>
        SessionGetInfo = ::SessionGetInfo;
    std::function<CFStringRef(OSStatus, void*)> SecCopyErrorMessageString =
        ::SecCopyErrorMessageString;
    std::function<CFDictionaryRef()> CGSessionCopyCurrentDictionary =
        ::CGSessionCopyCurrentDictionary;
};

// The user name of the current graphical session; nothing, without a message, outside one.
std::optional<std::string> GetSessionUserName(
    const SessionDetailsCalls& calls = SessionDetailsCalls());

// Always six values in SessionDetailField order. A value that cannot be determined stays empty and
// its reason is logged; the steps run in a fixed order, so without a session id nothing is filled
// and without a user name only the id is.
std::vector<std::string> GetCurrentSessionDetails(
    const SessionDetailsCalls& calls = SessionDetailsCalls());

}  // namespace nimbrel::probes
