/*
 * Finds an executable by name as a shell does: each folder of PATH in order, or the system's
 * default path when PATH is unset, is tried for a regular file the process may execute.
 */
#include "ExecutableSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace nimbrel::port {

namespace {

std::string SearchPath() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    std::size_t length = confstr(_CS_PATH, nullptr, 0);
    std::string standard(length, '\0');
    confstr(_CS_PATH, standard.data(), length);
    // The length from confstr counts the terminating NUL, so a length of 5 keeps 4 characters; a
    // length of 0 means there is no default path.
    standard.resize(length > 0 ? length - 1 : 0);
    return standard;
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindExecutableOnPath(const std::string& name) {
    const std::string folders = SearchPath();
    std::size_t start = 0;
    // The <= lets the last entry after a colon be tried: for "/bin:/usr/bin" (size 13), end goes 4
    // then 13, and start becomes 14 and stops the loop.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        // Empty entries, as in "a::b" or after a trailing colon, are skipped.
        if (end > start) {
            std::string candidate = folders.substr(start, end - start) + "/" + name;
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace nimbrel::port
