/*
 * Reads the kernel audit session of the process from /proc, accepting only plain decimal digits
 * whose value fits in 32 bits.
 */
#include "KernelAuditSession.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace nimbrel::port {

namespace {

constexpr const char* kSessionIdPath = "/proc/self/sessionid";

}  // namespace

std::optional<std::uint32_t> ReadKernelAuditSession() {
    std::ifstream file(kSessionIdPath);
    std::string text;
    // Allowing only digits rejects signs and spaces that strtoull would accept; "-1", for example,
    // would otherwise wrap around.
    if (!(file >> text) || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    errno = 0;
    unsigned long long sessionId = std::strtoull(text.c_str(), nullptr, 10);
    // errno catches values beyond unsigned long long, and the comparison catches those beyond 32
    // bits; kUnsetAuditSession itself is returned as it is.
    if (errno != 0 || sessionId > kUnsetAuditSession) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(sessionId);
}

}  // namespace nimbrel::port
