#pragma once

#include <sys/un.h>

#include <string>

namespace nimbrel::service {

// The address record for bind and connect: cleared, Unix family, the path cut to fit with its last
// byte always zero. Pass sizeof(sockaddr_un) as its length.
sockaddr_un MakeSocketAddress(const std::string& path);

}  // namespace nimbrel::service
