/*
 * Works out where the log files lie and makes sure their directory and files exist, reporting each
 * outcome as a FileResult. EnsureFileExists goes through CreateDirectoryTree first, so opening a
 * file never fails just because a folder is missing; PrepareLogDirectory reduces the same creation
 * to a yes or no.
 */
#include "logging/LogFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace nimbrel::logging {

namespace fs = std::filesystem;

namespace {

// A bare file name has an empty parent, so "name.log" gives "." rather than an empty path.
std::string DirectoryOf(const fs::path& path) {
    const fs::path parent = path.parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

std::string ConfigurationLogPathFor(const std::string& logFilePath) {
    const fs::path path(logFilePath);
    std::string directory = path.parent_path().string();
    // The separator is added only when missing: "/a/b/name.log" gives "/a/b/" and then
    // "/a/b/nameConfiguration.log", while a bare "name.log" keeps an empty directory and gives
    // "nameConfiguration.log".
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
    }
    return directory + path.stem().string() + "Configuration.log";
}

std::string LogDirectoryOf(const std::string& logFilePath) {
    // Normalising first drops "." and ".." steps: "a/./b/../c.log" becomes "a/c.log", whose
    // directory is "a".
    return DirectoryOf(fs::path(logFilePath).lexically_normal());
}

FileResult CreateDirectoryTree(const std::string& directory) {
    std::error_code error;
    // An existing directory needs nothing more; an error while looking falls through to the
    // creation, which reports its own error.
    if (fs::exists(directory, error) && !error && fs::is_directory(directory, error) && !error) {
        return FileResult::Success();
    }
    error.clear();
    const bool created = fs::create_directories(directory, error);
    if (error && created) {
        return FileResult::Failure(
            std::string("Impossible combination (directory created, but also got an error code)"));
    }
    if (error) {
        return FileResult::Failure(error);
    }
    if (created) {
        return FileResult::Success();
    }
    // Another process that writes the same log (the session helper and the browsers' helpers
    // start together at login) may have made it between the look above and the creation.
    if (fs::is_directory(directory, error) && !error) {
        return FileResult::Success();
    }
    return FileResult::Failure(std::string("Failed to create directory"));
}

bool PrepareLogDirectory(const std::string& logFilePath) {
    return CreateDirectoryTree(LogDirectoryOf(logFilePath)).Succeeded();
}

FileResult EnsureFileExists(const std::string& path) {
    const fs::path normalised = fs::path(path).lexically_normal();
    if (FileResult made = CreateDirectoryTree(DirectoryOf(normalised)); !made.Succeeded()) {
        return made;
    }
    // O_APPEND without O_TRUNC leaves an existing file's content alone; the descriptor is needed
    // only to create the file, so it is closed at once.
    const int fd =
        ::open(normalised.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kDefaultFileMode);
    if (fd < 0) {
        return FileResult::Failure(std::error_code(errno, std::generic_category()));
    }
    ::close(fd);
    std::error_code error;
    // A second look by path confirms the file can be reached after creation; the status itself is
    // not used.
    static_cast<void>(fs::status(normalised, error));
    if (error) {
        return FileResult::Failure(error);
    }
    return FileResult::Success();
}

}  // namespace nimbrel::logging
