#pragma once

// Frames to the browser: a 4-byte length, least significant byte first, then the message.

#include <cstddef>
#include <string>

namespace nimbrel::browser {

// Browsers close the port on a longer message from a host.
inline constexpr std::size_t kLargestOutboundMessage = 1048576;

enum class FrameWrite { Written, TooLarge, Failed };

// The low 32 bits of `length`, least significant byte first.
std::string FrameHeader(std::size_t length);

// Writes the header and the message; nothing at all for a message above kLargestOutboundMessage.
// A reader that has gone shows as Failed (EPIPE), provided SIGPIPE is ignored.
FrameWrite WriteFrame(int descriptor, const std::string& message);

}  // namespace nimbrel::browser
