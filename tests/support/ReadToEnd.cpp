/*
 * Collects a descriptor's bytes in 8 KiB reads; the loop stops at end of stream or at any failed
 * read, an interrupted one included.
 */
#include "support/ReadToEnd.h"

#include <unistd.h>

namespace nimbrel::testing {

std::string ReadToEnd(int fd) {
    std::string all;
    char buffer[8192];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        all.append(buffer, static_cast<std::size_t>(count));
    }
    return all;
}

}  // namespace nimbrel::testing
