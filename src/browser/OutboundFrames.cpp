#include "browser/OutboundFrames.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace nimbrel::browser {

std::string FrameHeader(std::size_t length) {
    const auto low = static_cast<std::uint32_t>(length);
    std::string header(4, '\0');
    for (std::size_t index = 0; index < header.size(); ++index) {
        header[index] = static_cast<char>((low >> (8 * index)) & 0xFF);
    }
    return header;
}

FrameWrite WriteFrame(int descriptor, const std::string& message) {
    if (message.size() > kLargestOutboundMessage) {
        return FrameWrite::TooLarge;
    }
    const std::string frame = FrameHeader(message.size()) + message;
    std::size_t written = 0;
    while (written < frame.size()) {
        ssize_t result = write(descriptor, frame.data() + written, frame.size() - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
        } else if (result < 0 && errno != EINTR) {
            return FrameWrite::Failed;
        }
    }
    return FrameWrite::Written;
}

}  // namespace nimbrel::browser
