/*
 * Creates and removes the tests' scratch directories, and reads and writes whole files.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nimbrel::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp fills in the XXXXXX in place, so pattern then holds
    // the new path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nimbrel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restoring the owner's rights on the directory itself first lets removal proceed after a test
    // withdrew them; errors are ignored.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(_path, ignored);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace nimbrel::testing
