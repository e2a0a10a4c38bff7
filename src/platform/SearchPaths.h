#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::platform {

// Directory kinds and domain masks of the system's search-path interface that the helper uses.
constexpr std::uint32_t kLibraryDirectory = 5;
constexpr std::uint32_t kCachesDirectory = 13;
constexpr std::uint32_t kUserDomain = 1;
constexpr std::uint32_t kLocalDomain = 2;

// Every path the system lists for the kind and domains, in its order; user paths start with "~".
std::vector<std::string> GetSearchPaths(std::uint32_t directoryKind, std::uint32_t domainMask);

// The path with a leading "~" component replaced by the home directory (HOME, else the password
// database), which is taken literally; the rest of the path is matched by glob. Empty when the
// first component is not exactly "~", no home directory is known or nothing matches.
std::string ExpandTilde(const std::string& path);

// The path with a leading "~/" replaced by the home directory (HOME, else the password database),
// whether or not the path exists; nothing when the path does not start with "~/" or no home
// directory can be determined.
std::optional<std::string> ExpandTildeFromHome(const std::string& path);

// The machine-wide Library caches folder; empty (after an error message) when there is none.
std::string GetLibraryCachesPath();

}  // namespace nimbrel::platform
