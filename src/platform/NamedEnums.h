#pragma once

// The enumerations shared across the helper, with their member names.

#include <cstdint>

#include "platform/NamedEnum.h"

namespace nimbrel::platform {

// clang-format off
NIMBREL_NAMED_ENUM(ResultCode, std::int32_t,
    Success = 0,Failure,ConversionFailure,ReadingFailure,FileNotFound,NotAvailable,InvalidParameter,TypeMismatch,WritingFailure,);

NIMBREL_NAMED_ENUM(RunMode, std::int32_t,
    Unknown = 0,UserSession = 1,NativeMessagingHost = 2,Debug = 3,);

NIMBREL_NAMED_ENUM(SessionDetailField, std::int32_t,
    Id,IsRoot,HasGUI,OnConsole,Username,UserId,Count,);

NIMBREL_NAMED_ENUM(ForegroundAppField, std::int32_t,
    ProcessName,ProcessId,ActiveWindowTitle,Count,);

NIMBREL_NAMED_ENUM(ActiveTabField, std::int32_t,
    URL = 0,Count,);
// clang-format on

// The name of a result code for log messages; every code a helper returns is a member.
inline const char* NameText(ResultCode code) {
    return NameOf(code).value_or("?");
}

}  // namespace nimbrel::platform
