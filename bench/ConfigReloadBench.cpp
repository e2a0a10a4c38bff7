// Reload of a configuration cache with 1,000 deny patterns and 1,000 component detail lines:
// ReadConfigCache against the floor of parsing the same file with libplist and compiling the same
// expressions with Boost.Regex.

#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <boost/regex.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BenchFiles.h"
#include "ConfigCacheFile.h"
#include "browserconfig/BrowserConfiguration.h"
#include "browserconfig/ConfigCache.h"

namespace nimbrel::bench {

namespace {

constexpr boost::regex::flag_type kDenyFlags =
    boost::regex::perl | boost::regex::icase | boost::regex::no_mod_s;
constexpr boost::regex::flag_type kQueryFlags = boost::regex::perl | boost::regex::no_mod_s;
constexpr const char* kComponentGrammar =
    R"(^host(?::(path)(?:\((\d+)\)?)?)?(?::(query)(?:\(([^)]+)\)?)?)?)";

class CacheFile {
  public:
    CacheFile() {
        setenv("NIMBREL_LOCAL_DOMAIN_ROOT", _root.Path().c_str(), 1);
        _path = WriteConfigCache(_root.Path(), kDenyPatterns, kComponentLines);
    }
    const std::string& Path() const { return _path; }

  private:
    ScratchDirectory _root{"nimbrel-bench-config"};
    std::string _path;
};

// Destroyed at exit, which removes the scratch directory; nothing runs after the benchmarks.
CacheFile& Cache() {
    static CacheFile cache;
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

// What a reload keeps: each deny pattern with its compiled expression, and each accepted component
// line's URL expression and query-parameter text. The parameter expressions are compiled only to
// check them, exactly as ReadConfigCache does; keeping them would double the heap a reload churns.
struct FloorConfiguration {
    std::vector<std::pair<std::string, boost::regex>> deny;
    std::vector<std::pair<std::string, std::string>> lines;
};

bool QueryParamsCompile(const std::string& params) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = params.find(',', start);
        try {
            const boost::regex compiled(params.substr(start, comma - start), kQueryFlags);
        } catch (const boost::regex_error&) {
            return false;
        }
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// A line is "URL_REGEX=SPEC" with exactly one '=', and SPEC must follow the component grammar.
void AddComponentLine(const std::string& line, const boost::regex& grammar,
                      FloorConfiguration& floor) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || line.find('=', equals + 1) != std::string::npos) {
        return;
    }
    const std::string spec = line.substr(equals + 1);
    boost::smatch groups;
    if (!boost::regex_match(spec, groups, grammar)) {
        return;
    }
    std::string params = groups.str(4);
    if (!QueryParamsCompile(params)) {
        return;
    }
    floor.lines.emplace_back(line.substr(0, equals), std::move(params));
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
    return Occurrences(json, "(ads|track)") == kDenyPatterns &&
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

FloorConfiguration FloorReload(const std::string& path, const boost::regex& grammar) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    FloorConfiguration floor;
    for (const std::string& pattern : Strings(root, browserconfig::kDenylistKey)) {
        floor.deny.emplace_back(pattern, boost::regex(pattern, kDenyFlags));
    }
    for (const std::string& line : Strings(root, browserconfig::kTabSpecKey)) {
        AddComponentLine(line, grammar, floor);
    }
    plist_free(root);
    return floor;
}

void BM_ConfigReload_FloorPlistAndBoostRegex(benchmark::State& state) {
    const std::string path = Cache().Path();
    // Compiled once per process, as ours does.
    const boost::regex grammar(kComponentGrammar, kDenyFlags);
    {
        const FloorConfiguration floor = FloorReload(path, grammar);
        if (floor.deny.size() != kDenyPatterns || floor.lines.size() != kComponentLines) {
            state.SkipWithError("the floor did not load the cache completely");
            return;
        }
    }
    for (auto _ : state) {
        const FloorConfiguration floor = FloorReload(path, grammar);
        benchmark::DoNotOptimize(floor.deny.data());
    }
}

}  // namespace

BENCHMARK(BM_ConfigReload_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigReload_FloorPlistAndBoostRegex)->Unit(benchmark::kMillisecond);

}  // namespace nimbrel::bench
