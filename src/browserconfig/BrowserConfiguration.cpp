/*
 * Builds the extension's one-line JSON document by splicing the lists' and details' own JSON after
 * a fixed format version and the timestamp.
 */
#include "browserconfig/BrowserConfiguration.h"

namespace nimbrel::browserconfig {

std::string BrowserConfiguration::ToJson() {
    std::string json = "{\"formatVersion\": 1,\"configTimestamp\": ";
    json += std::to_string(configTimestamp);
    json += ",\"blackWhitelists\": ";
    json += lists.ToJson();
    json += ",\"urlComponentDetails\": ";
    json += details.ToJson();
    json += '}';
    return json;
}

}  // namespace nimbrel::browserconfig
