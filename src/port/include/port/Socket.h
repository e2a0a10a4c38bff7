#pragma once

// The socket options and peer queries of the platform that Linux spells differently.
// - SO_NOSIGPIPE: Linux has no such option. Setting it succeeds and does nothing: a write to a
//   peer that has gone fails with EPIPE instead of killing the process only where the process
//   ignores SIGPIPE, as a process that writes to a pipe must on every system.
// - LOCAL_PEERPID (level SOL_LOCAL): the peer's process id, from SO_PEERCRED.
// - getpeereid: the peer's effective user and group, from SO_PEERCRED.
// setsockopt and getsockopt are routed through the port so that these options work.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#define SO_NOSIGPIPE 0x1022
#define SOL_LOCAL 0
#define LOCAL_PEERPID 0x002

int getpeereid(int socket, uid_t* euid, gid_t* egid);

int nimbrel_port_setsockopt(int socket, int level, int name, const void* value, socklen_t length);
int nimbrel_port_getsockopt(int socket, int level, int name, void* value, socklen_t* length);

#define setsockopt nimbrel_port_setsockopt
#define getsockopt nimbrel_port_getsockopt
