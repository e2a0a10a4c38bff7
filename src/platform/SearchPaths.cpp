/*
 * Supplies directory paths: the platform's search-path enumeration for a directory kind and domain
 * mask, and two ways of replacing a leading tilde with the home directory, taken from HOME or else
 * from the password database. ExpandTilde returns a path only when glob finds it on disk, while
 * ExpandTildeFromHome only joins text. Failures come back as an empty string or an absent value.
 */
#include "platform/SearchPaths.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "logging/Logger.h"
#include "port/Sysdir.h"

namespace nimbrel::platform {

namespace {

// The platform's buffer for one search path.
constexpr std::size_t kSearchPathBuffer = 1024;

// The first path component; a leading slash is a component of its own.
std::string FirstComponent(const std::string& path) {
    // "/a" gives "/", "~/x" gives "~", and "~user/x" gives "~user", which ExpandTilde leaves
    // unexpanded.
    if (!path.empty() && path.front() == '/') {
        return "/";
    }
    return path.substr(0, path.find('/'));
}

std::optional<std::string> HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        return std::string(home);
    }
    // sysconf reports -1 when it has no bound, and that falls back to 16384 bytes.
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // No entry for the user comes back as success with a null result, and is handled like an
    // error.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// The home directory is a name, not a pattern: "g[1]" must not match a folder "g1".
std::string EscapeGlobPattern(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace

std::vector<std::string> GetSearchPaths(std::uint32_t directoryKind, std::uint32_t domainMask) {
    static_assert(kSearchPathBuffer >= 1024);
    std::vector<std::string> paths;
    char path[PATH_MAX > kSearchPathBuffer ? PATH_MAX : kSearchPathBuffer];
    sysdir_search_path_enumeration_state state = sysdir_start_search_path_enumeration(
        static_cast<sysdir_search_path_directory_t>(directoryKind),
        static_cast<sysdir_search_path_domain_mask_t>(domainMask));
    // A returned state of zero ends the enumeration; each round overwrites the buffer, so its text
    // is copied first.
    while ((state = sysdir_get_next_search_path_enumeration(state, path)) != 0) {
        paths.emplace_back(path);
    }
    return paths;
}

std::string ExpandTilde(const std::string& path) {
    if (FirstComponent(path) != "~") {
        return {};
    }
    std::optional<std::string> home = HomeDirectory();
    if (!home) {
        return {};
    }
    std::string rest = path.substr(1);
    // A home of "/" joins as "/Library", not "//Library".
    const std::string base = *home == "/" && !rest.empty() ? std::string() : *home;
    glob_t found{};
    // Only the home is escaped and the rest stays a pattern, so "~/Lib*" can match; the first of
    // glob's sorted matches is returned.
    int result = glob((EscapeGlobPattern(base) + rest).c_str(), 0, nullptr, &found);
    std::string expanded;
    if (result == 0 && found.gl_pathc > 0) {
        expanded = found.gl_pathv[0];
    }
    globfree(&found);
    return expanded;
}

std::optional<std::string> ExpandTildeFromHome(const std::string& path) {
    // A prefix test: "~" alone and "~user/x" are absent.
    if (path.rfind("~/", 0) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> home = HomeDirectory();
    if (!home) {
        return std::nullopt;
    }
    std::string base = *home;
    // Home "/Users/a/" with "~/x" gives "/Users/a/x"; home "/" gives "/x".
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return (base == "/" ? std::string() : base) + path.substr(1);
}

std::string GetLibraryCachesPath() {
    std::vector<std::string> paths = GetSearchPaths(kCachesDirectory, kLocalDomain);
    // Returns an empty string, after logging, when the enumeration yields nothing.
    if (paths.empty()) {
        logging::LogError("GetLibraryCachesPath",
                          "Received empty path instead of library caches directory path");
        return {};
    }
    return paths.front();
}

}  // namespace nimbrel::platform
