#pragma once

#include <chrono>
#include <string>

#include "platform/NamedEnums.h"
#include "port/CFURL.h"

namespace nimbrel::platform {

using FileTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Success with a new file URL (not a directory URL) in `place` that the caller releases;
// ConversionFailure when the path is not UTF-8, Failure when it makes no URL (empty, or holding a
// zero byte).
ResultCode FileURLFromPath(const std::string& path, CFURLRef& place);

// Success with the file's modification time in `time`; the code of FileURLFromPath, or Failure when
// the file cannot be examined. Writes no message.
ResultCode GetFileModificationTime(const std::string& path, FileTime& time);

}  // namespace nimbrel::platform
