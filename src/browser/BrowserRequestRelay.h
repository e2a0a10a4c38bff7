#pragma once

// The agent's two browser requests, answered through one exchange each with the extension.

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::browser {

// What a valid tab URL answer starts with, after its quotes and NULs are trimmed.
inline constexpr const char* kForegroundTabAnswerHeader = "2;2|4,";

// The URL in a stored tab URL answer: double quotes and NULs trimmed from both ends, the header
// dropped and the extension's delimiter placeholders decoded. Nothing when the header is missing.
std::optional<std::string> ForegroundTabUrlFromAnswer(std::string answer);

// The URL of the browser's foreground tab (possibly empty); nothing when no valid answer came.
std::optional<std::string> GetForegroundTabURL();

// The extension's answer as stored (ending with a NUL), or empty when none came; nothing when the
// request does not carry exactly one argument.
std::optional<std::string> GetWebAppPerformance(const std::string& name,
                                                const std::vector<std::string>& arguments);

}  // namespace nimbrel::browser
