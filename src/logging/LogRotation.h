#pragma once

// Moving a full log file aside under a time-stamped name and pruning the oldest moved-aside files.

#include <cstdint>
#include <string>
#include <system_error>

namespace nimbrel::logging {

enum class RotationOutcome {
    Rotated,    // moved aside; a fresh file at the path
    NotNeeded,  // no longer larger than the maximum: another process rotated it first
    Busy,       // another process kept the rotation lock too long; to be tried again
    Deleted,    // could not be moved aside: deleted, its lines given up
    Emptied,    // could neither be moved aside nor deleted: emptied in place, its lines given up
    Stuck,      // could not be moved aside, deleted or emptied
};

struct RotationResult {
    RotationOutcome outcome = RotationOutcome::Rotated;
    std::error_code moveError;    // why the file could not be moved aside
    std::error_code deleteError;  // why it could not be deleted then
    std::error_code emptyError;   // why it could not be emptied then
};

// Local time as "2024-05-01 13-45-07-042": safe in a file name, sorts like the time.
std::string RotationStamp(std::int64_t microsecondsSinceEpoch);

// Whether a directory entry is a regular file named like a rotated file of the log with this stem
// ("name.YYYY-MM-DD HH-MM-SS-mmm.log", letter case ignored).
bool IsRotatedLogFile(const std::string& entryPath, const std::string& logStem);

// Renames the log file to its rotated name, starts an empty one and keeps only the newest `keep`
// rotated files of this log. A rotated file of the same name is never replaced: the stamp moves
// on by a millisecond instead.
RotationResult RotateLogFile(const std::string& path, std::uint32_t keep);

// RotateLogFile under the rotation lock of the log (LogRotationLock.h), and only if the file at the
// path is still larger than maxFileSize once the lock is held: another process writing the same
// log may have rotated it in the meantime.
RotationResult RotateFullLogFile(const std::string& path, std::uint64_t maxFileSize,
                                 std::uint32_t keep);

// For the system log: what became of the lines of a file that could not be moved aside. Empty for
// the outcomes that give no lines up.
std::string GivenUpLinesText(const std::string& path, const RotationResult& result);

}  // namespace nimbrel::logging
