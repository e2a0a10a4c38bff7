#include "BenchFiles.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace nimbrel::bench {

ScratchDirectory::ScratchDirectory(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    _path = buffer.data();
}

ScratchDirectory::~ScratchDirectory() {
    if (_kept) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

}  // namespace nimbrel::bench
