#pragma once

// A temporary machine-wide domain for the configuration cache: NIMBREL_LOCAL_DOMAIN_ROOT points at
// a fresh directory for the holder's lifetime, so tests never touch the real /Library.

#include <cstdint>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace nimbrel::browserconfig {

class LocalDomainRoot {
  public:
    LocalDomainRoot();
    ~LocalDomainRoot();
    LocalDomainRoot(const LocalDomainRoot&) = delete;
    LocalDomainRoot& operator=(const LocalDomainRoot&) = delete;

    // Where the agent leaves the cache below this root (its folders are created).
    std::string CachePath() const;

  private:
    testing::TempDir _directory;
    std::optional<std::string> _previous;
};

// Sets the file's modification time to seconds + microseconds since 1970; false on failure.
bool SetModificationTime(const std::string& path, std::int64_t seconds, std::int64_t microseconds);

}  // namespace nimbrel::browserconfig
