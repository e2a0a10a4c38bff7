#pragma once

// The framing of the i3-compatible IPC that sway speaks on its Unix socket: every message, either
// way, is the 6 bytes "i3-ipc", the payload's length and the message type (each 32 bits in the
// machine's byte order), then the payload (JSON).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::port {

constexpr std::string_view kSwayIpcMagic = "i3-ipc";
constexpr std::size_t kSwayIpcHeaderBytes = kSwayIpcMagic.size() + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t kSwayIpcGetTree = 4;
// A tree of a few hundred windows is a few hundred kilobytes; a length past this is no answer we
// hold in memory.
constexpr std::uint32_t kSwayIpcReplyLimit = 16u << 20;

struct SwayIpcHeader {
    std::uint32_t length = 0;
    std::uint32_t type = 0;
};

std::string EncodeSwayIpcMessage(std::uint32_t type, std::string_view payload);

// The header at the start of the bytes; nothing when they hold fewer than kSwayIpcHeaderBytes, do
// not start with the magic, or announce more than kSwayIpcReplyLimit; `failure` then says which.
std::optional<SwayIpcHeader> DecodeSwayIpcHeader(std::string_view bytes, std::string& failure);

}  // namespace nimbrel::port
