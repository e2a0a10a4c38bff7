/*
 * Changes environment variables through setenv and unsetenv, and for every Set records the value
 * the variable had just before; the destructor writes those values back. Copying is deleted, so
 * only one object restores a given record.
 */
#pragma once

// Sets or removes environment variables for one test and puts the old values back afterwards.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::testing {

class ScopedEnvironment {
  public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        // Newest first: a variable set twice ends with its value from before the first Set, not
        // the value in between.
        for (auto entry = _saved.rbegin(); entry != _saved.rend(); ++entry) {
            Apply(entry->first, entry->second);
        }
    }

    // Nothing removes the variable.
    ScopedEnvironment& Set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // An absent variable is recorded as nullopt, so it is unset again rather than left empty.
        _saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        Apply(name, value);
        return *this;
    }

  private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> _saved;
};

}  // namespace nimbrel::testing
