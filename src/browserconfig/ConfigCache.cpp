/*
 * Finds the configuration cache property list in the caches folder, decides from its modification
 * time whether it changed, and loads its four string arrays into a BrowserConfiguration.
 * ReadConfigCache sets the order: reset both collections, check that the file exists, compare and
 * update configTimestamp, then read and parse the plist. Each root key is read through the
 * kCacheKeys table, whose loaders send an array to the deny list, the allow list or one of the two
 * component-detail collections. A missing key is logged and skipped, so the other arrays are still
 * read.
 */
#include "browserconfig/ConfigCache.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <vector>

#include "logging/Logger.h"
#include "platform/CFValueAccess.h"
#include "platform/FileTimes.h"
#include "platform/PlistStorage.h"
#include "platform/ScopedCFRef.h"
#include "platform/SearchPaths.h"
#include "port/CoreFoundation.h"

namespace nimbrel::browserconfig {

using platform::NameText;
using platform::ResultCode;

namespace {

constexpr const char* kReadSource = "ReadConfigCache";
constexpr const char* kCacheFolder = "Nimbrel/Config Cache";
constexpr const char* kCacheFileStem = "Config Cache";
constexpr const char* kCacheFileExtension = ".plist";
constexpr int kLogFailures = 1;

// Adds a separator only when left does not already end in one: "a/" and "b" give "a/b", as do "a"
// and "b".
std::string JoinPath(const std::string& left, const std::string& right) {
    if (!left.empty() && left.back() == '/') {
        return left + right;
    }
    return left + "/" + right;
}

// A successful stat is enough, so a directory at the path also counts as existing.
bool SomethingExistsAt(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

using Loader = void (*)(BrowserConfiguration&, const std::vector<std::string>&);

struct CacheKey {
    const char* name;
    Loader load;
};

// In the order the keys are read and reported. The adders' results are not needed: they keep what
// they could add, and an invalid entry must not cost the others.
const CacheKey kCacheKeys[] = {
    {kDenylistKey,
     [](BrowserConfiguration& c, const std::vector<std::string>& s) { c.lists.AddToDenylist(s); }},
    {kAllowlistKey,
     [](BrowserConfiguration& c, const std::vector<std::string>& s) { c.lists.AddToAllowlist(s); }},
    {kTabSpecKey,
     [](BrowserConfiguration& c, const std::vector<std::string>& s) {
         c.details.AddUrlComponentDetailsKvNoLogging(s, UrlType::Tab);
     }},
    {kRequestSpecKey,
     [](BrowserConfiguration& c, const std::vector<std::string>& s) {
         c.details.AddUrlComponentDetailsKvNoLogging(s, UrlType::Request);
     }},
};

// The loaders' results are discarded, so the trace reports how many strings were handed on, not
// how many entries were accepted.
void LoadKeys(BrowserConfiguration& configuration, CFDictionaryRef root, const std::string& path) {
    for (const CacheKey& key : kCacheKeys) {
        std::optional<std::vector<std::string>> strings =
            platform::StringVectorFromDictionary(root, key.name, kLogFailures);
        if (!strings) {
            logging::LogError(kReadSource, std::string("No configuration for ") + key.name +
                                               " available at " + path);
            continue;
        }
        key.load(configuration, *strings);
        logging::LogTrace(kReadSource, "Successfully read <" + std::to_string(strings->size()) +
                                           "> lines for <" + key.name + "> at " + path);
    }
}

std::int32_t LoadConfigCache(BrowserConfiguration& configuration, const std::string& path) {
    CFPropertyListRef plist = nullptr;
    ResultCode code = platform::ReadPlistFromDisk(path, plist);
    platform::ScopedCFRef root(plist);
    if (code != ResultCode::Success) {
        logging::LogError(kReadSource,
                          "Could not read ConfigCache plist at <" + path + ">: " + NameText(code));
        return static_cast<std::int32_t>(code);
    }
    // The root must be a dictionary before the cast below; any other plist type returns
    // kConfigCacheIllFormed and loads nothing.
    if (!platform::ObjectIsOfType(root.get(), CFDictionaryGetTypeID())) {
        logging::LogError(kReadSource, "Read plist from <" + path + "> seams to be ill-formed");
        return kConfigCacheIllFormed;
    }
    LoadKeys(configuration, static_cast<CFDictionaryRef>(root.get()), path);
    return kConfigCacheRead;
}

}  // namespace

std::string GetConfigCacheFilePath() {
    std::string caches = platform::GetLibraryCachesPath();
    // An empty path then fails the existence check in ReadConfigCache and is reported as missing.
    if (caches.empty()) {
        logging::LogError("GetConfigCacheFilePath", "Path to library config cache is empty");
        return {};
    }
    return JoinPath(JoinPath(caches, kCacheFolder), kCacheFileStem) + kCacheFileExtension;
}

ResultCode CheckIfConfigIsUpToDate(bool& upToDate, std::uint64_t& timestamp,
                                   const std::string& path) {
    platform::FileTime modified;
    ResultCode code = platform::GetFileModificationTime(path, modified);
    if (code != ResultCode::Success) {
        logging::LogOnce(
            logging::Severity::Error, "CheckIfConfigIsUpToDate",
            "Could not get configuration timestamp from <" + path + ">: " + NameText(code));
        return code;
    }
    // Truncates to whole seconds, so a rewrite within the same second counts as unchanged: 12.9 s
    // since the epoch is recorded as 12, just like 12.1 s.
    auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count());
    upToDate = seconds == timestamp;
    if (!upToDate) {
        timestamp = seconds;
    }
    return ResultCode::Success;
}

std::int32_t ReadConfigCache(BrowserConfiguration& configuration) {
    configuration.lists.Reset();
    configuration.details.Reset();
    std::string path = GetConfigCacheFilePath();
    if (!SomethingExistsAt(path)) {
        logging::LogError(kReadSource, "ConfigCache file does not exist at <" + path + ">");
        return kConfigCacheMissing;
    }
    bool upToDate = false;
    // Saved so that a failed load can restore it, because CheckIfConfigIsUpToDate overwrites
    // configTimestamp in place whenever the time differs.
    std::uint64_t previousTimestamp = configuration.configTimestamp;
    ResultCode code = CheckIfConfigIsUpToDate(upToDate, configuration.configTimestamp, path);
    // A timestamp failure is only logged: upToDate stays false, so the file is still loaded, and
    // configTimestamp keeps its previous value.
    if (code != ResultCode::Success) {
        logging::LogError(kReadSource, "Could not determine modification date for <" + path +
                                           ">: " + NameText(code));
    }
    if (upToDate) {
        return kConfigCacheRead;
    }
    std::int32_t result = LoadConfigCache(configuration, path);
    if (result != kConfigCacheRead) {
        // Keeping the new time would make the next call take the file as delivered and send the
        // extension that timestamp with empty lists, losing the configuration until it changes.
        configuration.configTimestamp = previousTimestamp;
    }
    return result;
}

}  // namespace nimbrel::browserconfig
