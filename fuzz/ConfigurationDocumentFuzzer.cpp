// Configuration lines into the URL deny and allow lists and the component details, then the
// document that travels to the browser extension: it must always be valid JSON and carry exactly
// the patterns that were accepted, in order.
//
// Input: lines separated by "\n"; the first byte of a line chooses its destination (its value
// modulo 4: deny list, allow list, tab URL details, request URL details), the rest is the line.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "Utf8Reference.h"
#include "browserconfig/BrowserConfiguration.h"

namespace {

using nimbrel::browserconfig::BrowserConfiguration;
using nimbrel::browserconfig::UrlType;
using nimbrel::fuzz::Require;
using Json = nlohmann::json;

struct Lines {
    std::vector<std::string> deny;
    std::vector<std::string> allow;
    std::vector<std::string> tab;
    std::vector<std::string> request;
};

Lines SortLines(const std::string& input) {
    Lines lines;
    std::vector<std::string>* destinations[] = {&lines.deny, &lines.allow, &lines.tab,
                                                &lines.request};
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        if (end > start) {
            auto selector = static_cast<unsigned char>(input[start]);
            destinations[selector % 4]->push_back(input.substr(start + 1, end - start - 1));
        }
        start = end + 1;
    }
    return lines;
}

// The list holds the first patterns in their order, all of them when every one compiled.
void CheckList(const Json& list, const std::vector<std::string>& patterns, bool allAdded) {
    Require(list.is_array(), "a URL list is no array");
    Require(list.size() <= patterns.size(), "a URL list holds more than was added");
    Require(!allAdded || list.size() == patterns.size(), "an accepted pattern is missing");
    for (std::size_t i = 0; i < list.size(); ++i) {
        Require(list[i].is_string() && list[i].get_ref<const std::string&>() ==
                                           nimbrel::fuzz::DecodedWithReplacement(patterns[i]),
                "a URL list entry differs from its pattern");
    }
}

void CheckDetails(const Json& specs, std::size_t lineCount) {
    Require(specs.is_array() && specs.size() <= lineCount, "component details are no short array");
    for (const Json& spec : specs) {
        const Json& detail = spec.at("componentDetail");
        Require(spec.at("regexString").is_string() && detail.at("pathEnabled").is_boolean() &&
                    detail.at("pathDepth").is_number_integer() &&
                    detail.at("pathDepth").get<std::int64_t>() >= 0 &&
                    detail.at("queryEnabled").is_boolean() && detail.at("queryParams").is_string(),
                "a component detail has a member of the wrong type");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Lines lines = SortLines(std::string(reinterpret_cast<const char*>(data), size));
    BrowserConfiguration configuration;
    configuration.configTimestamp = size;
    const bool denyAdded = configuration.lists.AddToDenylist(lines.deny);
    const bool allowAdded = configuration.lists.AddToAllowlist(lines.allow);
    configuration.details.AddUrlComponentDetailsKvNoLogging(lines.tab, UrlType::Tab);
    configuration.details.AddUrlComponentDetailsKvNoLogging(lines.request, UrlType::Request);

    const std::string document = configuration.ToJson();
    Require(document.find('\n') == std::string::npos, "the document is more than one line");
    const Json parsed = Json::parse(document, nullptr, false);
    Require(!parsed.is_discarded() && parsed.is_object(), "the document is no JSON object");
    Require(parsed.at("formatVersion") == 1 && parsed.at("configTimestamp") == size,
            "formatVersion or configTimestamp is wrong");
    CheckList(parsed.at("blackWhitelists").at("blacklist"), lines.deny, denyAdded);
    CheckList(parsed.at("blackWhitelists").at("whitelist"), lines.allow, allowAdded);
    CheckDetails(parsed.at("urlComponentDetails").at("tabUrlSpecs"), lines.tab.size());
    CheckDetails(parsed.at("urlComponentDetails").at("requestUrlSpecs"), lines.request.size());
    return 0;
}
