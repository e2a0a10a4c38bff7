/*
 * A test fixture that points NIMBREL_LOCAL_DOMAIN_ROOT at a temporary directory with the cache
 * folders already made. On destruction it puts back the variable's earlier value, or removes the
 * variable if it had none. A helper sets a file's times.
 */
#include "LocalDomainRoot.h"

#include <sys/time.h>

#include <cstdlib>
#include <filesystem>

namespace nimbrel::browserconfig {

namespace {

constexpr const char* kRootVariable = "NIMBREL_LOCAL_DOMAIN_ROOT";

}  // namespace

LocalDomainRoot::LocalDomainRoot() {
    if (const char* previous = std::getenv(kRootVariable)) {
        // The earlier value is copied, because getenv's pointer may not survive the setenv below.
        _previous = previous;
    }
    setenv(kRootVariable, _directory.Path().c_str(), 1);
    std::filesystem::create_directories(_directory.Join("Library/Caches/Nimbrel/Config Cache"));
}

LocalDomainRoot::~LocalDomainRoot() {
    if (_previous) {
        setenv(kRootVariable, _previous->c_str(), 1);
    } else {
        unsetenv(kRootVariable);
    }
}

std::string LocalDomainRoot::CachePath() const {
    return _directory.Join("Library/Caches/Nimbrel/Config Cache/Config Cache.plist");
}

bool SetModificationTime(const std::string& path, std::int64_t seconds, std::int64_t microseconds) {
    // The access time and the modification time both get the same value.
    timeval times[2] = {{static_cast<time_t>(seconds), static_cast<suseconds_t>(microseconds)},
                        {static_cast<time_t>(seconds), static_cast<suseconds_t>(microseconds)}};
    return utimes(path.c_str(), times) == 0;
}

}  // namespace nimbrel::browserconfig
