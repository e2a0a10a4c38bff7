#pragma once

#include <string>

namespace nimbrel::service {

// The process id of the socket's peer in decimal (for an accepting socket the client, for a
// connected client the listener), or "unknown".
std::string PeerPidText(int socket);

}  // namespace nimbrel::service
