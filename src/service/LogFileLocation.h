#pragma once

#include <optional>
#include <string>

namespace nimbrel::service {

// The user's Library folder as the system lists it, with its tilde expanded; nothing when there is
// none or no home directory can be found for it.
std::optional<std::string> FindUserLibraryFolder();

// <Library>/Logs/Nimbrel/nBInSessionHelper.log
std::string HelperLogFilePath(const std::string& libraryFolder);

}  // namespace nimbrel::service
