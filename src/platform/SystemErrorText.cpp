/*
 * Turns error numbers and kernel results into the text that log messages append. SystemErrorText
 * asks posix_strerror_r, doubling a zero-filled buffer from 64 bytes while the text does not fit.
 * MachErrorText appends the result to the kernel's description.
 */
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "port/ErrorText.h"

namespace nimbrel::platform {

namespace {

constexpr std::size_t kInitialBuffer = 64;
// Past this size a text that still does not fit is given as far as it goes.
constexpr std::size_t kLargestBuffer = 1024;

}  // namespace

std::string SystemErrorText(int errorNumber) {
    const std::string number = std::to_string(errorNumber);
    std::vector<char> buffer(kInitialBuffer, '\0');
    for (;;) {
        int result = posix_strerror_r(errorNumber, buffer.data(), buffer.size());
        if (result == 0) {
            return std::string(buffer.data()) + " (" + number + ")";
        }
        // An unknown number gives only what the call left in the buffer, without the number.
        if (result == EINVAL) {
            return std::string(buffer.data());
        }
        if (result != ERANGE) {
            return "Unknown error (" + number + ")";
        }
        // Sizes go 64, 128, 256, 512, 1024. At 1024 the text is cut at the buffer's end, and
        // strnlen stops there even when no terminator was written.
        if (buffer.size() >= kLargestBuffer) {
            return std::string(buffer.data(), strnlen(buffer.data(), buffer.size())) + " (" +
                   number + ", truncated)";
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

std::string MachErrorText(kern_return_t result) {
    return std::string(mach_error_string(result)) + " (" + std::to_string(result) + ")";
}

}  // namespace nimbrel::platform
