#pragma once

// The time limits of one connection: its request must arrive within the receive limit and its
// answer must be written within the send limit. Each limit is set on the socket only when the call
// would otherwise wait, so a request that has arrived and an answer that fits the socket's buffer
// cost no extra system call.

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "service/WaitNotice.h"

namespace nimbrel::service {

// The log source of warnings about a connection.
constexpr const char* kConnectionSource = "main_block_invoke_2";

// One read of at most `size` bytes, waiting at most the receive limit; -1 with errno on failure.
// `beforeWaiting` is told when the request has not arrived yet.
ssize_t ReceiveWithinLimit(int socket, char* buffer, std::size_t size,
                           const WaitNotice& beforeWaiting = {});

// Writes the whole text unless the peer fails or the send limit passes in total; -1 with errno
// then. `beforeWaiting` is told when the text does not go out at once.
ssize_t SendWithinLimit(int socket, const std::string& text, const WaitNotice& beforeWaiting = {});

}  // namespace nimbrel::service
