#pragma once

// strerror_r as POSIX defines it (an int result: 0, EINVAL or ERANGE). glibc's default declaration
// is the GNU variant that returns a pointer.

#include <cstddef>

int posix_strerror_r(int errorNumber, char* buffer, std::size_t length);
