#pragma once

// The agent's URL deny and allow patterns as the browser extension receives them. The helper only
// checks that each pattern compiles; the extension does the matching.

#include <boost/regex.hpp>
#include <memory>
#include <string>
#include <vector>

#include "logging/NamedLock.h"

namespace nimbrel::browserconfig {

struct FilterEntry {
    std::string pattern;
    std::shared_ptr<const boost::regex> compiled;
};

class UrlFilterLists {
  public:
    UrlFilterLists() = default;
    UrlFilterLists(const UrlFilterLists&) = delete;
    UrlFilterLists& operator=(const UrlFilterLists&) = delete;

    // Appends the patterns in order up to the first one that does not compile; true when all were
    // added. Entries added before a failing pattern stay.
    bool AddToDenylist(const std::vector<std::string>& patterns);
    bool AddToAllowlist(const std::vector<std::string>& patterns);

    void Reset();

    // {"blacklist": [...],"whitelist": [...]} with the pattern texts as JSON strings.
    std::string ToJson();

  private:
    static bool AddPatterns(const std::vector<std::string>& patterns,
                            std::vector<FilterEntry>& list);

    std::vector<FilterEntry> _deny;
    std::vector<FilterEntry> _allow;
    logging::NamedLock _listLocker{"_listLocker"};
};

}  // namespace nimbrel::browserconfig
