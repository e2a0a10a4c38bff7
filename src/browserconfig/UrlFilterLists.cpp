/*
 * Holds deny and allow pattern lists and keeps an entry only after CompilePattern accepts it with
 * case-insensitive Perl flags; ToJson writes the pattern texts as JSON. Every public method takes
 * the one named lock, so the adders, Reset and ToJson never interleave on the vectors, and
 * AddPatterns expects the lock to be held already.
 */
#include "browserconfig/UrlFilterLists.h"

#include "browserconfig/PatternCompiler.h"
#include "platform/JsonText.h"

namespace nimbrel::browserconfig {

namespace {

constexpr boost::regex::flag_type kPatternFlags =
    boost::regex::perl | boost::regex::icase | boost::regex::no_mod_s;

std::shared_ptr<const boost::regex> Compile(const std::string& pattern) {
    return CompilePattern(pattern, kPatternFlags);
}

void AppendJsonArray(std::string& json, const std::vector<FilterEntry>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        json += '"';
        json += platform::EscapeJsonString(list[i].pattern);
        json += '"';
    }
}

}  // namespace

bool UrlFilterLists::AddPatterns(const std::vector<std::string>& patterns,
                                 std::vector<FilterEntry>& list) {
    // A failure returns at once, so for "a", "(", "b" only "a" is kept and "b" is never tried.
    for (const std::string& pattern : patterns) {
        std::shared_ptr<const boost::regex> compiled = Compile(pattern);
        if (!compiled) {
            return false;
        }
        list.push_back(FilterEntry{pattern, std::move(compiled)});
    }
    return true;
}

bool UrlFilterLists::AddToDenylist(const std::vector<std::string>& patterns) {
    logging::NamedLockGuard guard("AddToDenylist", _listLocker);
    return AddPatterns(patterns, _deny);
}

bool UrlFilterLists::AddToAllowlist(const std::vector<std::string>& patterns) {
    logging::NamedLockGuard guard("AddToAllowlist", _listLocker);
    return AddPatterns(patterns, _allow);
}

void UrlFilterLists::Reset() {
    logging::NamedLockGuard guard("Reset", _listLocker);
    // Swapping with empty vectors frees the capacity and drops these entries' references to the
    // compiled expressions.
    std::vector<FilterEntry>().swap(_deny);
    std::vector<FilterEntry>().swap(_allow);
}

std::string UrlFilterLists::ToJson() {
    logging::NamedLockGuard guard("ToJson", _listLocker);
    std::string json = "{\"blacklist\": [";
    AppendJsonArray(json, _deny);
    json += "],\"whitelist\": [";
    AppendJsonArray(json, _allow);
    json += "]}";
    return json;
}

}  // namespace nimbrel::browserconfig
