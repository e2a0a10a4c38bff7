#pragma once

// How much of a reported URL the browser extension keeps (host, path depth, chosen query
// parameters), per URL expression, for tab URLs and for request URLs. Lines come from the agent's
// configuration cache as "URL_REGEX=COMPONENT_DETAIL_SPEC".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging/NamedLock.h"

namespace nimbrel::browserconfig {

enum class UrlType : std::int32_t {
    Tab = 0,
    Request = 1,
};

struct ComponentDetail {
    bool pathEnabled = false;
    std::int32_t pathDepth = 0;
    bool queryEnabled = false;
    std::string queryParams;  // comma-separated expressions for parameter names, as configured
    std::string specText;     // kept for diagnostics, never sent
};

struct UrlComponentDetail {
    std::string regexString;  // passed on as configured, not compiled here
    ComponentDetail detail;
};

// The detail of a component text such as "host:path(2):query(id,name)" (letters in any case), or
// nothing when the text does not follow the grammar or a query-parameter expression does not
// compile. A depth beyond the 32-bit range leaves pathDepth at 0.
std::optional<ComponentDetail> ParseComponentDetail(const std::string& spec);

class UrlComponentDetails {
  public:
    UrlComponentDetails() = default;
    UrlComponentDetails(const UrlComponentDetails&) = delete;
    UrlComponentDetails& operator=(const UrlComponentDetails&) = delete;

    // False, after a configuration error message, at the first line that is not of the form
    // "URL_REGEX=COMPONENT_DETAIL_SPEC"; entries added before it stay. A line whose component text
    // is rejected is skipped silently and does not stop the batch.
    bool AddUrlComponentDetailsKvNoLogging(const std::vector<std::string>& lines, UrlType type);

    void Reset();

    // {"tabUrlSpecs": [...],"requestUrlSpecs": [...]}; specText is not written.
    std::string ToJson();

  private:
    bool AddUrlComponentDetailsKvNoLockNoLogging(const std::vector<std::string>& lines,
                                                 UrlType type);
    bool AddUrlComponentDetailNoLockInternal(const std::string& regexString,
                                             const std::string& spec, UrlType type);

    std::vector<UrlComponentDetail> _tab;
    std::vector<UrlComponentDetail> _request;
    logging::NamedLock _listLocker{"_listLocker"};
};

}  // namespace nimbrel::browserconfig
