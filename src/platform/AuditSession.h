#pragma once

#include <cstdint>
#include <optional>

namespace nimbrel::platform {

// The audit session id of this process; nothing (after an error message) when it cannot be read.
// Written in signed decimal wherever it becomes text.
std::optional<std::int32_t> GetAuditSessionIdentifier();

}  // namespace nimbrel::platform
