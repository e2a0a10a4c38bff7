/*
 * Every access to the paths takes _pathsMutex and copies them whole, so a reader never mixes paths
 * from an old and a new SetPaths.
 */
#include "logging/LogSettings.h"

#include <filesystem>
#include <utility>

namespace nimbrel::logging {

void LogSettings::SetPaths(LogFilePaths paths) {
    std::lock_guard lock(_pathsMutex);
    _paths = std::move(paths);
}

LogFilePaths LogSettings::Paths() const {
    std::lock_guard lock(_pathsMutex);
    return _paths;
}

std::string LogSettings::LogFileName() const {
    std::lock_guard lock(_pathsMutex);
    return std::filesystem::path(_paths.logFilePath).filename().string();
}

}  // namespace nimbrel::logging
