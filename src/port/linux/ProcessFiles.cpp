/*
 * Reads a process's /proc entries: the target of its exe link and the first line of its comm file.
 * Either call returns nothing, never a partial value, when its read fails.
 */
#include "ProcessFiles.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <string_view>

namespace nimbrel::port {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ProcessFolder(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

}  // namespace

std::optional<std::string> ReadExecutableLink(pid_t pid, int& error) {
    std::string link = ProcessFolder(pid) + "/exe";
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target);
    // readlink writes no NUL and cuts silently, so a result filling the whole buffer may be cut
    // and is refused as ENAMETOOLONG. A length of 0 sets no errno, so it reports ENAMETOOLONG too.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        error = length < 0 ? errno : ENAMETOOLONG;
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedSuffix)) {
        path.resize(path.size() - kDeletedSuffix.size());
    }
    return path;
}

std::optional<std::string> ReadCommandName(pid_t pid) {
    std::ifstream file(ProcessFolder(pid) + "/comm");
    std::string name;
    // getline drops the newline that ends the file. A file that could not be opened fails here
    // too.
    if (!std::getline(file, name) || name.empty()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace nimbrel::port
