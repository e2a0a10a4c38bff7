#pragma once

#include <cstdint>
#include <string>

#include "platform/NamedEnums.h"

namespace nimbrel::service {

using platform::RunMode;

// The two extension ids with which Firefox may start the helper as its native-messaging host.
constexpr const char* kFirefoxExtensionIds[] = {"{8c41f0a7-5e92-4b3d-a17c-3f60d2e9b845}",
                                                "{d93e6b12-0a4f-47c8-b5e1-7c28a4f03d69}"};

std::string UserSessionSocketPath(std::int32_t auditSessionId);
std::string NativeMessagingSocketPath(long browserPid, long helperPid);

// Chooses the run mode from the launch arguments; `socketPath` holds the user-session path on entry
// and the path to use on return. False when the arguments are refused.
bool SetRunModeAndSocketPathFromArguments(int argc, const char* const* argv,
                                          std::string& socketPath, RunMode& runMode);

}  // namespace nimbrel::service
