#pragma once

// The configuration cache that the agent leaves in the machine-wide caches folder: found, checked
// for a change by its modification time, and loaded into the BrowserConfiguration before every
// message to the browser extension.

#include <cstdint>
#include <string>

#include "browserconfig/BrowserConfiguration.h"
#include "platform/NamedEnums.h"

namespace nimbrel::browserconfig {

// Keys of the cache's root dictionary; each holds an array of strings.
inline constexpr const char* kDenylistKey = "URL_Filter_Denylist";
inline constexpr const char* kAllowlistKey = "URL_Filter_Allowlist";
inline constexpr const char* kTabSpecKey = "URL_Spec_Tab";
inline constexpr const char* kRequestSpecKey = "URL_Spec_Request";

// Results of ReadConfigCache besides the ResultCode of a failed property-list read.
inline constexpr std::int32_t kConfigCacheRead = 0;
inline constexpr std::int32_t kConfigCacheMissing = 2;
inline constexpr std::int32_t kConfigCacheIllFormed = -1;

// <caches folder>/Nimbrel/Config Cache/Config Cache.plist; empty when there is no caches folder.
std::string GetConfigCacheFilePath();

// Compares the file's modification time, in whole seconds, with timestamp: upToDate tells whether
// they are equal, and a different time replaces timestamp. When the time cannot be read, both are
// left as they were and the failure is reported once per distinct message.
platform::ResultCode CheckIfConfigIsUpToDate(bool& upToDate, std::uint64_t& timestamp,
                                             const std::string& path);

// Empties the configuration, then refills it when the cache file changed since the last read. An
// unchanged file leaves it empty with the same configTimestamp: the extension keeps what it has.
// 0 on success, kConfigCacheMissing, kConfigCacheIllFormed (root not a dictionary) or the
// ResultCode of a failed read. On any failure the configuration is left empty with the previous
// configTimestamp: what the extension receives for an unchanged file, so that a request can still
// go out without costing the extension its configuration; and the next call reads the file again.
std::int32_t ReadConfigCache(BrowserConfiguration& configuration);

}  // namespace nimbrel::browserconfig
