#pragma once

// The agent's browser configuration as last loaded from the configuration cache, and the document
// that carries it to the browser extension with every message.

#include <cstdint>
#include <string>

#include "browserconfig/UrlComponentDetails.h"
#include "browserconfig/UrlFilterLists.h"

namespace nimbrel::browserconfig {

struct BrowserConfiguration {
    UrlFilterLists lists;
    UrlComponentDetails details;
    // Whole seconds since 1970 of the cache file's modification time when a change was last seen;
    // 0 until then. The extension compares it to decide whether the lists are new.
    std::uint64_t configTimestamp = 0;

    // One line of JSON: formatVersion, configTimestamp, blackWhitelists, urlComponentDetails.
    // Takes the lists' lock and then the details' lock, never both at once.
    std::string ToJson();
};

}  // namespace nimbrel::browserconfig
