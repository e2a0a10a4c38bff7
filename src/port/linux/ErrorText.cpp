/*
 * Exposes glibc's XSI strerror_r, which fills the buffer and returns an int status.
 */
#include "port/ErrorText.h"

extern "C" int __xpg_strerror_r(int errorNumber, char* buffer, std::size_t length);

int posix_strerror_r(int errorNumber, char* buffer, std::size_t length) {
    return __xpg_strerror_r(errorNumber, buffer, length);
}
