#pragma once

// The configuration cache as the agent leaves it (an XML property list), for the benchmarks that
// load it: in-process (the reload) and through a running helper (the native-messaging exchange).

#include <string>

namespace nimbrel::bench {

inline constexpr int kDenyPatterns = 1000;
inline constexpr int kComponentLines = 1000;

// Deny pattern number i: a case-insensitive URL expression with alternations and a class.
std::string DenyPattern(int i);

// Component line number i, "URL_REGEX=COMPONENT_DETAIL_SPEC" with three query-parameter
// expressions.
std::string ComponentLine(int i);

// Writes <localRoot>/Library/Caches/Nimbrel/Config Cache/Config Cache.plist holding denyPatterns
// deny patterns and componentLines tab lines (the allow and request arrays present and empty), and
// returns its path. Empty when the file could not be written.
std::string WriteConfigCache(const std::string& localRoot, int denyPatterns, int componentLines);

}  // namespace nimbrel::bench
