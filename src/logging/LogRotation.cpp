#include "logging/LogRotation.h"

#include <time.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "logging/LogFiles.h"

namespace nimbrel::logging {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampBufferSize = 100;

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

struct RotatedFile {
    fs::path path;
    fs::file_time_type modified;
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
        std::error_code timeError;
        const fs::file_time_type modified = fs::last_write_time(path, timeError);
        // An unreadable time sorts as the oldest: sorting needs a consistent order, and a file that
        // cannot even be examined is the first candidate to give up.
        files.push_back({path, timeError ? fs::file_time_type::min() : modified});
    }
    return files;
}

void PruneRotatedFiles(std::vector<RotatedFile> files, std::uint32_t keep) {
    if (files.size() <= keep) {
        return;
    }
    std::stable_sort(files.begin(), files.end(), [](const RotatedFile& a, const RotatedFile& b) {
        return a.modified > b.modified;
    });
    for (std::size_t i = keep; i < files.size(); ++i) {
        std::error_code ignored;
        fs::remove(files[i].path, ignored);
    }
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

void RotateLogFile(const std::string& path, std::uint32_t keep) {
    const std::string stamp = RotationStamp(NowMicroseconds());
    const fs::path logPath(path);
    const fs::path base = fs::path(logPath).replace_extension();
    std::string extension = logPath.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    const fs::path rotated(base.string() + "." + stamp + "." + extension);

    std::error_code error;
    if (fs::exists(logPath, error)) {
        fs::rename(logPath, rotated, error);
        if (error) {
            // Without a place to move it, a full file is given up rather than grown for ever.
            std::error_code ignored;
            fs::remove(logPath, ignored);
            return;
        }
    }
    if (!EnsureFileExists(path).Succeeded()) {
        return;
    }
    const fs::path directory =
        logPath.parent_path().empty() ? fs::path(".") : logPath.parent_path();
    PruneRotatedFiles(CollectRotatedFiles(directory, base.filename().string()), keep);
}

}  // namespace nimbrel::logging
