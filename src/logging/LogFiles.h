#pragma once

// Where the log files lie and how their directory comes into being.

#include <sys/types.h>

#include <string>
#include <system_error>

namespace nimbrel::logging {

// The mode the log files and the rotation lock are created with: the system's default, narrowed
// by the process's file-creation mask.
constexpr mode_t kDefaultFileMode = 0666;

// Success, or a failure that carries a system error code or, when there is none, a text.
class FileResult {
  public:
    static FileResult Success() { return FileResult({}, {}); }
    static FileResult Failure(std::error_code error) { return FileResult(error, {}); }
    static FileResult Failure(std::string text) { return FileResult({}, std::move(text)); }

    bool Succeeded() const { return !_error && _text.empty(); }
    const std::error_code& Error() const { return _error; }
    const std::string& Text() const { return _text; }

  private:
    FileResult(std::error_code error, std::string text) : _error(error), _text(std::move(text)) {}

    std::error_code _error;
    std::string _text;
};

// The configuration log lies next to the main log: /a/b/name.log gives /a/b/nameConfiguration.log.
std::string ConfigurationLogPathFor(const std::string& logFilePath);

// The directory a log file lives in, after lexical normalisation; "." for a bare file name.
std::string LogDirectoryOf(const std::string& logFilePath);

// Makes the directory together with every missing parent.
FileResult CreateDirectoryTree(const std::string& directory);

// Makes the directory a log file lives in; false when it cannot be made.
bool PrepareLogDirectory(const std::string& logFilePath);

// Creates the file (and its directory) if missing, leaving existing content alone.
FileResult EnsureFileExists(const std::string& path);

}  // namespace nimbrel::logging
