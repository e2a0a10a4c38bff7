#include "SessionStateFile.h"

#include <climits>
#include <cstddef>

#include "BoundedFile.h"
#include "KernelAuditSession.h"

namespace nimbrel::port {

namespace {

constexpr const char* kSessionStateFolder = "/run/systemd/sessions/";
// logind's session files hold a few hundred bytes; the bound leaves room for long host and
// desktop names and keeps a runaway file from being read into memory.
constexpr std::size_t kLargestStateFile = 64 * 1024;
constexpr std::string_view kAuditKey = "AUDIT=";

bool IsAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > kUnsetAuditSession) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool IsLoginSessionId(std::string_view id) {
    if (id.empty() || id.size() > NAME_MAX) {
        return false;
    }
    for (char c : id) {
        if (!IsAsciiAlphanumeric(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> ReadSessionStateFile(const std::string& sessionId) {
    if (!IsLoginSessionId(sessionId)) {
        return std::nullopt;
    }
    return ReadBoundedRegularFile(kSessionStateFolder + sessionId, kLargestStateFile);
}

std::optional<std::uint32_t> ParseAuditSessionId(std::string_view stateFileText) {
    std::optional<std::string_view> value;
    while (!stateFileText.empty()) {
        std::size_t end = stateFileText.find('\n');
        std::string_view line = stateFileText.substr(0, end);
        stateFileText.remove_prefix(end == std::string_view::npos ? stateFileText.size() : end + 1);
        if (!line.starts_with(kAuditKey)) {
            continue;
        }
        // logind writes the key once; a second one means the file is not what it wrote.
        if (value) {
            return std::nullopt;
        }
        value = line.substr(kAuditKey.size());
    }
    std::optional<std::uint32_t> id = value ? ParseDecimal(*value) : std::nullopt;
    if (!id || *id == 0 || *id == kUnsetAuditSession) {
        return std::nullopt;
    }
    return id;
}

}  // namespace nimbrel::port
