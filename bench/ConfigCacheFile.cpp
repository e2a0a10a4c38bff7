#include "ConfigCacheFile.h"

#include <plist/plist.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "browserconfig/ConfigCache.h"

namespace nimbrel::bench {

namespace {

constexpr const char* kCacheFolder = "Library/Caches/Nimbrel/Config Cache";

plist_t StringArray(int count, std::string (*make)(int)) {
    plist_t array = plist_new_array();
    for (int i = 0; i < count; ++i) {
        plist_array_append_item(array, plist_new_string(make(i).c_str()));
    }
    return array;
}

}  // namespace

std::string DenyPattern(int i) {
    return "^https?://(www\\.)?host" + std::to_string(i) +
           "\\.example\\.(com|org)/(ads|track)/[a-z0-9]+";
}

std::string ComponentLine(int i) {
    return "^https://app" + std::to_string(i) + "\\.example\\.com/=host:path(" +
           std::to_string(i % 5) + "):query(id,session_" + std::to_string(i) + ",q[0-9]+)";
}

std::string WriteConfigCache(const std::string& localRoot, int denyPatterns, int componentLines) {
    const std::string folder = localRoot + "/" + kCacheFolder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return {};
    }
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, browserconfig::kDenylistKey, StringArray(denyPatterns, DenyPattern));
    plist_dict_set_item(root, browserconfig::kAllowlistKey, plist_new_array());
    plist_dict_set_item(root, browserconfig::kTabSpecKey,
                        StringArray(componentLines, ComponentLine));
    plist_dict_set_item(root, browserconfig::kRequestSpecKey, plist_new_array());
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    const std::string path = folder + "/Config Cache.plist";
    std::ofstream file(path, std::ios::binary);
    file.write(xml, length);
    free(xml);
    file.close();
    return file ? path : std::string();
}

}  // namespace nimbrel::bench
