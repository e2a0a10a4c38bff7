#pragma once

// Whether a window's client runs on this machine, told by the WM_CLIENT_MACHINE it gives. A client
// of another host reaches the server over the network or a forwarded connection (ssh -X): its
// _NET_WM_PID counts on that host, and the local process that the server sees is the forwarder.

#include <string_view>

namespace nimbrel::port {

// True when clientMachine names hostName, as it is or the one as the short form of the other
// ("desk" and "desk.example.org"), or is "localhost"; true as well when it is empty, since a
// client that leaves the property out says nothing of another host. Host names compare without
// regard to case.
bool NamesThisMachine(std::string_view clientMachine, std::string_view hostName);

}  // namespace nimbrel::port
