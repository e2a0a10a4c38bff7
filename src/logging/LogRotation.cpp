#include "logging/LogRotation.h"

#include <time.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "logging/LogFiles.h"
#include "logging/LogRotationLock.h"

namespace nimbrel::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampBufferSize = 100;
// Rotations of one log by all its processes are serialised; one takes a few milliseconds.
constexpr std::chrono::milliseconds kLockPatience{1000};
// How far a rotated name's stamp may move on past the rotation's own time to find a free name.
constexpr int kLongestStampShift = 1000;
constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;

std::int64_t NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The stem is a file name, not a pattern: a log named "a.b" must not claim "aXb.<stamp>.log".
std::string EscapeForRegex(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// The stamp a rotated file's name got when it was moved aside: fixed width, so that its text
// order is the order of the rotations.
constexpr std::size_t kStampLength = sizeof("2024-05-01 13-45-07-042") - 1;

struct RotatedFile {
    fs::path path;
    std::string stamp;
};

std::vector<RotatedFile> CollectRotatedFiles(const fs::path& directory, const std::string& stem) {
    std::vector<RotatedFile> files;
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    if (error) {
        return files;
    }
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (!IsRotatedLogFile(path.string(), stem)) {
            continue;
        }
        files.push_back({path, path.filename().string().substr(stem.size() + 1, kStampLength)});
    }
    return files;
}

// The newest rotations are kept, by the stamps of their names rather than by the files' times:
// a process that shares the log writes on into a file that another one moved aside until it
// notices, which makes that file look newer than files moved aside after it, and files moved
// aside within one tick of the kernel's clock have the same time. Either way pruning by time
// could delete a newer file and keep an older one, losing lines from the middle of the log.
void PruneRotatedFiles(std::vector<RotatedFile> files, std::uint32_t keep) {
    if (files.size() <= keep) {
        return;
    }
    std::sort(files.begin(), files.end(),
              [](const RotatedFile& a, const RotatedFile& b) { return a.stamp > b.stamp; });
    for (std::size_t i = keep; i < files.size(); ++i) {
        std::error_code ignored;
        fs::remove(files[i].path, ignored);
    }
}

RotationResult Ended(RotationOutcome outcome) {
    RotationResult result;
    result.outcome = outcome;
    return result;
}

// Two rotations within one millisecond would share a name, and the second rename would replace
// the first rotated file. Every rotation of this log holds the rotation lock, so a name found free
// here stays free until the rename.
fs::path UnusedRotatedPath(const std::string& base, const std::string& extension) {
    const std::int64_t now = NowMicroseconds();
    for (int shift = 0;; ++shift) {
        const fs::path candidate(base + "." +
                                 RotationStamp(now + shift * kMicrosecondsPerMillisecond) + "." +
                                 extension);
        std::error_code error;
        if (shift == kLongestStampShift || !fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
}

// Without a place to move it, a full file is given up rather than grown for ever: deleted, or,
// where the folder refuses that too, emptied in place, which bounds the disk just as well and
// lets logging go on.
RotationResult GiveUpLines(const fs::path& path, std::error_code moveError) {
    RotationResult result{RotationOutcome::Deleted, moveError, {}, {}};
    fs::remove(path, result.deleteError);
    if (!result.deleteError) {
        return result;
    }
    result.outcome = RotationOutcome::Emptied;
    fs::resize_file(path, 0, result.emptyError);
    if (result.emptyError) {
        result.outcome = RotationOutcome::Stuck;
    }
    return result;
}

// As the system states it, with the number: "Permission denied (13)".
std::string ErrorText(const std::error_code& error) {
    return error.message() + " (" + std::to_string(error.value()) + ")";
}

}  // namespace

std::string RotationStamp(std::int64_t microsecondsSinceEpoch) {
    std::int64_t seconds = microsecondsSinceEpoch / 1000000;
    if (microsecondsSinceEpoch % 1000000 < 0) {
        --seconds;
    }
    const time_t whole = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&whole, &local) == nullptr) {
        return {};
    }
    char buffer[kStampBufferSize];
    const std::size_t length = strftime(buffer, sizeof buffer, "%Y-%m-%d %H-%M-%S", &local);
    char milliseconds[8];
    std::snprintf(milliseconds, sizeof milliseconds, "-%03d",
                  static_cast<int>((microsecondsSinceEpoch - seconds * 1000000) / 1000));
    return std::string(buffer, length) + milliseconds;
}

bool IsRotatedLogFile(const std::string& entryPath, const std::string& logStem) {
    std::error_code error;
    const fs::file_status status = fs::status(entryPath, error);
    if (error || !fs::is_regular_file(status)) {
        return false;
    }
    try {
        const boost::regex expression(
            "^" + EscapeForRegex(logStem) + R"(\.\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3}\.log$)",
            boost::regex::perl | boost::regex::icase | boost::regex::no_mod_s);
        return boost::regex_match(fs::path(entryPath).filename().string(), expression);
    } catch (const std::exception&) {
        return false;
    }
}

RotationResult RotateLogFile(const std::string& path, std::uint32_t keep) {
    const fs::path logPath(path);
    const fs::path base = fs::path(logPath).replace_extension();
    std::string extension = logPath.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::error_code error;
    if (fs::exists(logPath, error)) {
        fs::rename(logPath, UnusedRotatedPath(base.string(), extension), error);
        if (error == std::errc::no_such_file_or_directory) {
            return Ended(RotationOutcome::NotNeeded);  // moved away by someone else meanwhile
        }
        if (error) {
            return GiveUpLines(logPath, error);
        }
    }
    if (!EnsureFileExists(path).Succeeded()) {
        return {};
    }
    const fs::path directory =
        logPath.parent_path().empty() ? fs::path(".") : logPath.parent_path();
    PruneRotatedFiles(CollectRotatedFiles(directory, base.filename().string()), keep);
    return {};
}

RotationResult RotateFullLogFile(const std::string& path, std::uint64_t maxFileSize,
                                 std::uint32_t keep) {
    const RotationLock lock(path, kLockPatience);
    if (!lock.MayRotate()) {
        return Ended(RotationOutcome::Busy);
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size <= maxFileSize) {
        return Ended(RotationOutcome::NotNeeded);
    }
    return RotateLogFile(path, keep);
}

std::string GivenUpLinesText(const std::string& path, const RotationResult& result) {
    const std::string moved =
        "Could not move the full log file " + path + " aside (" + ErrorText(result.moveError) + ")";
    switch (result.outcome) {
        case RotationOutcome::Deleted:
            return moved + ", so deleted it: its lines are lost";
        case RotationOutcome::Emptied:
            return moved + " nor delete it (" + ErrorText(result.deleteError) +
                   "), so emptied it: its lines are lost";
        case RotationOutcome::Stuck:
            return moved + ", delete it (" + ErrorText(result.deleteError) + ") nor empty it (" +
                   ErrorText(result.emptyError) + ")";
        case RotationOutcome::Rotated:
        case RotationOutcome::NotNeeded:
        case RotationOutcome::Busy:
            break;
    }
    return {};
}

}  // namespace nimbrel::logging
