// Reload of a configuration cache with 1,000 deny patterns and 1,000 component detail lines:
// ReadConfigCache against the floor of parsing the same file with libplist and compiling the same
// expressions with Boost.Regex.

#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <boost/regex.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "browserconfig/BrowserConfiguration.h"
#include "browserconfig/ConfigCache.h"

namespace nimbrel::bench {

namespace {

constexpr int kPatterns = 1000;
constexpr int kComponentLines = 1000;
constexpr const char* kCacheFolder = "Library/Caches/Nimbrel/Config Cache";
constexpr boost::regex::flag_type kDenyFlags =
    boost::regex::perl | boost::regex::icase | boost::regex::no_mod_s;
constexpr boost::regex::flag_type kQueryFlags = boost::regex::perl | boost::regex::no_mod_s;

std::string DenyPattern(int i) {
    return "^https?://(www\\.)?host" + std::to_string(i) +
           "\\.example\\.(com|org)/(ads|track)/[a-z0-9]+";
}

std::string ComponentLine(int i) {
    return "^https://app" + std::to_string(i) + "\\.example\\.com/=host:path(" +
           std::to_string(i % 5) + "):query(id,session_" + std::to_string(i) + ",q[0-9]+)";
}

plist_t StringArray(int count, std::string (*make)(int)) {
    plist_t array = plist_new_array();
    for (int i = 0; i < count; ++i) {
        plist_array_append_item(array, plist_new_string(make(i).c_str()));
    }
    return array;
}

// The cache as the agent leaves it: an XML property list below the local caches folder.
class CacheFile {
  public:
    CacheFile() {
        setenv("NIMBREL_LOCAL_DOMAIN_ROOT", _root.Path().c_str(), 1);
        std::filesystem::create_directories(_root.Join(kCacheFolder));
        _path = _root.Join(std::string(kCacheFolder) + "/Config Cache.plist");
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, browserconfig::kDenylistKey, StringArray(kPatterns, DenyPattern));
        plist_dict_set_item(root, browserconfig::kAllowlistKey, plist_new_array());
        plist_dict_set_item(root, browserconfig::kTabSpecKey,
                            StringArray(kComponentLines, ComponentLine));
        plist_dict_set_item(root, browserconfig::kRequestSpecKey, plist_new_array());
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(root, &xml, &length);
        std::ofstream(_path, std::ios::binary).write(xml, length);
        free(xml);
        plist_free(root);
    }
    const std::string& Path() const { return _path; }

  private:
    ScratchDirectory _root{"nimbrel-bench-config"};
    std::string _path;
};

CacheFile& Cache() {
    static CacheFile& cache = *new CacheFile;
    return cache;
}

std::vector<std::string> Strings(plist_t dictionary, const char* key) {
    std::vector<std::string> strings;
    plist_t array = plist_dict_get_item(dictionary, key);
    const uint32_t size = plist_array_get_size(array);
    for (uint32_t i = 0; i < size; ++i) {
        char* text = nullptr;
        plist_get_string_val(plist_array_get_item(array, i), &text);
        strings.emplace_back(text);
        free(text);
    }
    return strings;
}

void CompileQueryParams(const std::string& line, std::vector<boost::regex>& compiled) {
    const std::size_t open = line.rfind("query(");
    const std::size_t close = line.rfind(')');
    std::string params = line.substr(open + 6, close - open - 6);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = params.find(',', start);
        compiled.emplace_back(params.substr(start, comma - start), kQueryFlags);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A reload that skipped lines would look fast: every pattern and line must have arrived.
bool LoadedEverything(browserconfig::BrowserConfiguration& configuration) {
    const std::string json = configuration.ToJson();
    return Occurrences(json, "(ads|track)") == kPatterns &&
           Occurrences(json, "regexString") == kComponentLines;
}

void BM_ConfigReload_Ours(benchmark::State& state) {
    Cache();
    {
        browserconfig::BrowserConfiguration configuration;
        browserconfig::ReadConfigCache(configuration);
        if (!LoadedEverything(configuration)) {
            state.SkipWithError("the cache was not loaded completely");
            return;
        }
    }
    for (auto _ : state) {
        browserconfig::BrowserConfiguration configuration;
        if (browserconfig::ReadConfigCache(configuration) != browserconfig::kConfigCacheRead) {
            state.SkipWithError("ReadConfigCache failed");
            break;
        }
        benchmark::DoNotOptimize(configuration.configTimestamp);
    }
}

void BM_ConfigReload_FloorPlistAndBoostRegex(benchmark::State& state) {
    const std::string path = Cache().Path();
    for (auto _ : state) {
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        std::vector<boost::regex> compiled;
        compiled.reserve(kPatterns + 3 * kComponentLines);
        for (const std::string& pattern : Strings(root, browserconfig::kDenylistKey)) {
            compiled.emplace_back(pattern, kDenyFlags);
        }
        for (const std::string& line : Strings(root, browserconfig::kTabSpecKey)) {
            CompileQueryParams(line, compiled);
        }
        plist_free(root);
        benchmark::DoNotOptimize(compiled.data());
    }
}

}  // namespace

BENCHMARK(BM_ConfigReload_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigReload_FloorPlistAndBoostRegex)->Unit(benchmark::kMillisecond);

}  // namespace nimbrel::bench
