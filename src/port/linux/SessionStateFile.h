#pragma once

// logind's state file of a login session (/run/systemd/sessions/<id>): lines KEY=VALUE after a
// comment. sd-login reads most of it for us, but has no call for the session's audit id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::port {

// A name logind gives sessions: letters and digits only, so it cannot lead out of the folder.
bool IsLoginSessionId(std::string_view id);

// The file's text; nothing for an id logind would not give, or for a file that is missing,
// unreadable or larger than any logind writes.
std::optional<std::string> ReadSessionStateFile(const std::string& sessionId);

// The audit session id of the AUDIT= line. Nothing when there is no such line (logind writes none
// for a session without one), when there are several, or when its value is not a decimal audit
// session id (0 and 4294967295 stand for none).
std::optional<std::uint32_t> ParseAuditSessionId(std::string_view stateFileText);

}  // namespace nimbrel::port
