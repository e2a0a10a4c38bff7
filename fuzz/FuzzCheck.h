#pragma once

// What the fuzz targets assert beyond the sanitizers: a broken property aborts, and libFuzzer keeps
// the input that led to it as a crash file.

#include <cstdio>
#include <cstdlib>

namespace nimbrel::fuzz {

inline void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", property);
        std::abort();
    }
}

}  // namespace nimbrel::fuzz
