#pragma once

// Text helpers for the JSON documents sent to the browser extension and for the extension's
// answers.

#include <string>

namespace nimbrel::platform {

// The text escaped for use between the double quotes of a JSON string (quotes not added). Works
// byte by byte: UTF-8 sequences and DEL pass unchanged, every solidus is escaped. Bytes that form
// no UTF-8 become U+FFFD, one for each longest start of a sequence that breaks off (as a browser's
// decoder counts them), so the result is always valid JSON text.
std::string EscapeJsonString(const std::string& text);

// "true" or "false".
std::string BoolToString(bool value);

// Turns the extension's placeholders back into the characters they stand for: "#NB_DELIMITER_C#"
// into ",", "#NB_DELIMITER_P#" into "|", "#NB_DELIMITER_S#" into ";" (case-sensitive, in that
// order).
void ReplaceDelimiterPlaceholders(std::string& text);

}  // namespace nimbrel::platform
