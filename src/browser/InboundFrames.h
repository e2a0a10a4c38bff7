#pragma once

// Frames from the browser: a 4-byte length in the machine's byte order, then that many bytes of the
// extension's JSON message.

#include <cstdint>
#include <string>

namespace nimbrel::browser {

enum class InboundEvent {
    Message,        // text holds the payload followed by one NUL
    Discarded,      // a payload above the largest accepted size was read and dropped
    EndOfInput,     // the input ended before a whole length
    HeaderFailed,   // reading the length failed
    ZeroLength,     // a length of 0
    ContentFailed,  // the payload ended early or reading it failed
};

struct InboundFrame {
    InboundEvent event = InboundEvent::EndOfInput;
    std::string text;
    std::uint32_t length = 0;
};

// Reads the next frame from `descriptor`. A payload longer than `largestPayload` is consumed in
// pieces and never held whole, so that one frame cannot make the host allocate gigabytes.
InboundFrame ReadInboundFrame(int descriptor, std::uint64_t largestPayload);

}  // namespace nimbrel::browser
