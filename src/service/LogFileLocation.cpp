#include "service/LogFileLocation.h"

#include <filesystem>

#include "platform/SearchPaths.h"

namespace nimbrel::service {

std::optional<std::string> FindUserLibraryFolder() {
    std::vector<std::string> paths =
        platform::GetSearchPaths(platform::kLibraryDirectory, platform::kUserDomain);
    if (paths.empty() || paths.front().empty()) {
        return std::nullopt;
    }
    const std::string& listed = paths.front();
    std::string expanded = platform::ExpandTilde(listed);
    if (!expanded.empty()) {
        return expanded;
    }
    // glob only expands paths that exist; a new user's Library folder does not yet. A path kept
    // with its tilde would make the log folders below the working directory.
    if (listed.rfind("~/", 0) == 0) {
        return platform::ExpandTildeFromHome(listed);
    }
    return listed;
}

std::string HelperLogFilePath(const std::string& libraryFolder) {
    return (std::filesystem::path(libraryFolder) / "Logs/Nimbrel" / "nBInSessionHelper.log")
        .string();
}

}  // namespace nimbrel::service
