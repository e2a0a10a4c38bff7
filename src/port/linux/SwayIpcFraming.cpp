/*
 * Builds and checks the i3-ipc frame: encoding joins magic, length, type and payload, and decoding
 * checks size and magic, copies out the two fields, and refuses lengths past the reply limit.
 */
#include "SwayIpcFraming.h"

#include <cstring>

namespace nimbrel::port {

std::string EncodeSwayIpcMessage(std::uint32_t type, std::string_view payload) {
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string message(kSwayIpcMagic);
    // Both fields go out in host byte order, as the framing expects.
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message.append(payload);
    return message;
}

std::optional<SwayIpcHeader> DecodeSwayIpcHeader(std::string_view bytes, std::string& failure) {
    if (bytes.size() < kSwayIpcHeaderBytes) {
        failure = "a message header of " + std::to_string(bytes.size()) + " bytes";
        return std::nullopt;
    }
    if (!bytes.starts_with(kSwayIpcMagic)) {
        failure = "a message without the i3-ipc mark";
        return std::nullopt;
    }
    SwayIpcHeader header;
    // memcpy reads bytes 6–9 and 10–13 without relying on the alignment of the string's data.
    std::memcpy(&header.length, bytes.data() + kSwayIpcMagic.size(), sizeof header.length);
    std::memcpy(&header.type, bytes.data() + kSwayIpcMagic.size() + sizeof header.length,
                sizeof header.type);
    // The limit is 16 << 20 bytes; a larger announced length ends the reading before any payload
    // arrives.
    if (header.length > kSwayIpcReplyLimit) {
        failure = "a message of " + std::to_string(header.length) + " bytes, more than the " +
                  std::to_string(kSwayIpcReplyLimit) + " taken";
        return std::nullopt;
    }
    return header;
}

}  // namespace nimbrel::port
