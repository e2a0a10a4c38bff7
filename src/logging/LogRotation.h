#pragma once

// Moving a full log file aside under a time-stamped name and pruning the oldest moved-aside files.

#include <cstdint>
#include <string>

namespace nimbrel::logging {

// Local time as "2024-05-01 13-45-07-042": safe in a file name, sorts like the time.
std::string RotationStamp(std::int64_t microsecondsSinceEpoch);

// Whether a directory entry is a regular file named like a rotated file of the log with this stem
// ("name.YYYY-MM-DD HH-MM-SS-mmm.log", letter case ignored).
bool IsRotatedLogFile(const std::string& entryPath, const std::string& logStem);

// Renames the log file to its rotated name, starts an empty one and keeps only the newest `keep`
// rotated files of this log.
void RotateLogFile(const std::string& path, std::uint32_t keep);

}  // namespace nimbrel::logging
