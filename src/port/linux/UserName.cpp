/*
 * Looks a user up with getpwuid_r, retrying with a buffer that doubles from 1 KiB for as long as
 * the call reports ERANGE, which means the buffer was too small.
 */
#include "UserName.h"

#include <pwd.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace nimbrel::port {

namespace {

constexpr std::size_t kFirstBufferSize = 1024;
constexpr std::size_t kLargestBufferSize = 1 << 20;

}  // namespace

std::optional<std::string> UserNameOf(uid_t user) {
    // Sizes 1024, 2048 and so on up to 1048576 give eleven tries. An entry that still does not fit
    // after the last try gives nothing, just as a missing entry does.
    for (std::size_t size = kFirstBufferSize; size <= kLargestBufferSize; size *= 2) {
        std::vector<char> buffer(size);
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_name == nullptr) {
            return std::nullopt;
        }
        return std::string(found->pw_name);
    }
    return std::nullopt;
}

}  // namespace nimbrel::port
