#pragma once

// The kernel's audit session of the process: the session of the login that the process descends
// from, inherited across fork and exec.

#include <cstdint>
#include <optional>

namespace nimbrel::port {

// The value the kernel gives a process that belongs to no login session.
inline constexpr std::uint32_t kUnsetAuditSession = 4294967295U;

// /proc/self/sessionid; nothing when it cannot be read (a kernel without audit support has none).
std::optional<std::uint32_t> ReadKernelAuditSession();

}  // namespace nimbrel::port
