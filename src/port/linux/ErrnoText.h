#pragma once

// The system's text for an error number, for reasons the port hands up in words.

#include <string.h>

#include <string>

namespace nimbrel::port {

inline std::string ErrnoText(int error) {
    char buffer[256];
    // glibc's variant: the text may be a constant of its own rather than the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace nimbrel::port
