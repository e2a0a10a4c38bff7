/*
 * Parses configured lines of the form URL_REGEX=SPEC into one entry vector per URL type and writes
 * them as JSON for the extension. Each line is split on "=", the spec is matched against a fixed
 * case-insensitive grammar, and any query-parameter expressions are test-compiled; accepted
 * entries go to the tab or request vector. The public adder, Reset and ToJson take the same named
 * lock, while the private NoLock helpers expect the caller to hold it.
 */
#include "browserconfig/UrlComponentDetails.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/regex.hpp>
#include <charconv>
#include <exception>

#include "browserconfig/PatternCompiler.h"
#include "logging/Logger.h"
#include "platform/JsonText.h"

namespace nimbrel::browserconfig {

namespace {

// Group 1 is the word path, group 2 its optional depth digits, group 3 the word query and group 4
// its parameter list. Closing parentheses are optional, so "host:path(3" gives depth 3. The whole
// spec must match, so "host:query:path" fails.
constexpr const char* kGrammar =
    R"(^host(?::(path)(?:\((\d+)\)?)?)?(?::(query)(?:\(([^)]+)\)?)?)?)";

// Compiled on first use and never destroyed: a browser exchange may still be matching while exit()
// runs the static destructors. A failed compile leaves the static uninitialised, so the next call
// tries again.
const boost::regex* Grammar() {
    try {
        static const boost::regex& grammar = *new boost::regex(
            kGrammar, boost::regex::perl | boost::regex::icase | boost::regex::no_mod_s);
        return &grammar;
    } catch (const boost::regex_error&) {
        return nullptr;
    }
}

// token_compress_off keeps empty pieces: "a==b" splits into three parts, and "a,,b" yields an
// empty parameter expression.
std::vector<std::string> SplitKeepingEmpty(const std::string& text, const char* delimiters) {
    std::vector<std::string> parts;
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of(delimiters),
                            boost::algorithm::token_compress_off);
    return parts;
}

// The parameter names are matched case-sensitively by the extension, hence no icase here.
bool QueryParamsCompile(const std::string& params) {
    // Each comma-separated piece must compile on its own, and one failure rejects the whole spec.
    for (const std::string& part : SplitKeepingEmpty(params, ",")) {
        if (CompilePattern(part, boost::regex::perl | boost::regex::no_mod_s) == nullptr) {
            return false;
        }
    }
    return true;
}

std::int32_t DepthOrZero(const std::string& digits) {
    std::int32_t depth = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), depth);
    // Accepted only when every character was consumed; digits beyond the int32 range give
    // result_out_of_range and so 0, for example "99999999999".
    return error == std::errc() && end == digits.data() + digits.size() ? depth : 0;
}

// Strings go through EscapeJsonString, while numbers and booleans are written bare.
void AppendEntry(std::string& json, const UrlComponentDetail& entry) {
    const ComponentDetail& detail = entry.detail;
    json += "{\"regexString\":\"";
    json += platform::EscapeJsonString(entry.regexString);
    json += "\",\"componentDetail\":{\"pathEnabled\":";
    json += platform::BoolToString(detail.pathEnabled);
    json += ",\"pathDepth\":";
    json += std::to_string(detail.pathDepth);
    json += ",\"queryEnabled\":";
    json += platform::BoolToString(detail.queryEnabled);
    json += ",\"queryParams\":\"";
    json += platform::EscapeJsonString(detail.queryParams);
    json += "\"}}";
}

void AppendEntries(std::string& json, const std::vector<UrlComponentDetail>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            json += ',';
        }
        AppendEntry(json, entries[i]);
    }
}

}  // namespace

std::optional<ComponentDetail> ParseComponentDetail(const std::string& spec) {
    const boost::regex* grammar = Grammar();
    if (grammar == nullptr) {
        return std::nullopt;
    }
    boost::smatch groups;
    try {
        // regex_match can throw when a match grows too complex; any exception is treated as a spec
        // that does not match.
        if (!boost::regex_match(spec, groups, *grammar)) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ComponentDetail detail;
    // Groups 1 and 3 hold either the literal word or nothing. The comparison ignores case, as the
    // icase grammar does, so "HOST:PATH" enables path.
    if (boost::algorithm::iequals(groups.str(1), "path")) {
        detail.pathEnabled = true;
        // Without digits the depth stays 0, as with "host:path".
        if (groups[2].length() > 0) {
            detail.pathDepth = DepthOrZero(groups.str(2));
        }
    }
    if (boost::algorithm::iequals(groups.str(3), "query")) {
        detail.queryEnabled = true;
        std::string params = groups.str(4);
        // An unmatched group 4 is empty, so "host:query" enables query with no parameter list.
        if (!params.empty()) {
            if (!QueryParamsCompile(params)) {
                return std::nullopt;
            }
            detail.queryParams = params;
        }
    }
    detail.specText = spec;
    return detail;
}

bool UrlComponentDetails::AddUrlComponentDetailsKvNoLogging(const std::vector<std::string>& lines,
                                                            UrlType type) {
    // The lock is taken once for the whole batch, so a concurrent ToJson sees either none of the
    // lines or all of them.
    logging::NamedLockGuard guard("AddUrlComponentDetailsKvNoLogging", _listLocker);
    return AddUrlComponentDetailsKvNoLockNoLogging(lines, type);
}

bool UrlComponentDetails::AddUrlComponentDetailsKvNoLockNoLogging(
    const std::vector<std::string>& lines, UrlType type) {
    for (const std::string& line : lines) {
        std::vector<std::string> parts = SplitKeepingEmpty(line, "=");
        // Exactly one "=" is required: an "=" inside the URL expression rejects the line and stops
        // the rest of the batch.
        if (parts.size() != 2) {
            logging::LogConfigurationError(
                "AddUrlComponentDetailsKvNoLockNoLogging",
                "Internal error: incorrect format (should be URL_REGEX=COMPONENT_DETAIL_SPEC): <" +
                    line + ">");
            return false;
        }
        // The result is discarded, so the batch returns true whenever every line has one "=", even
        // if every spec was rejected.
        AddUrlComponentDetailNoLockInternal(parts[0], parts[1], type);
    }
    return true;
}

bool UrlComponentDetails::AddUrlComponentDetailNoLockInternal(const std::string& regexString,
                                                              const std::string& spec,
                                                              UrlType type) {
    std::optional<ComponentDetail> detail = ParseComponentDetail(spec);
    if (!detail) {
        return false;
    }
    // Every type other than Tab, including any other integer cast to UrlType, goes to the request
    // list.
    std::vector<UrlComponentDetail>& target = type == UrlType::Tab ? _tab : _request;
    target.push_back(UrlComponentDetail{regexString, std::move(*detail)});
    return true;
}

void UrlComponentDetails::Reset() {
    logging::NamedLockGuard guard("Reset", _listLocker);
    // Swapping with an empty vector frees the capacity as well as the entries, which clear() would
    // not.
    std::vector<UrlComponentDetail>().swap(_tab);
    std::vector<UrlComponentDetail>().swap(_request);
}

std::string UrlComponentDetails::ToJson() {
    logging::NamedLockGuard guard("ToJson", _listLocker);
    // With one tab entry and no request entries this yields {"tabUrlSpecs":
    // [{...}],"requestUrlSpecs": []}.
    std::string json = "{\"tabUrlSpecs\": [";
    AppendEntries(json, _tab);
    json += "],\"requestUrlSpecs\": [";
    AppendEntries(json, _request);
    json += "]}";
    return json;
}

}  // namespace nimbrel::browserconfig
