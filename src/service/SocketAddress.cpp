/*
 * Copies at most sizeof sun_path minus one bytes of the path into a zeroed record, so a longer
 * path is cut silently and the zero fill still ends it.
 */
#include "service/SocketAddress.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace nimbrel::service {

sockaddr_un MakeSocketAddress(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::size_t length = std::min(path.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path, path.data(), length);
    return address;
}

}  // namespace nimbrel::service
