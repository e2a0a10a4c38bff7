#pragma once

// Reading a small file whose writer we do not control, without letting it hold or flood the reader.

#include <cstddef>
#include <optional>
#include <string>

namespace nimbrel::port {

// The whole content of a regular file of at most `limit` bytes; nothing for a larger file, a
// symbolic link, anything that is not a regular file (a FIFO would block the reader) or a failure.
std::optional<std::string> ReadBoundedRegularFile(const std::string& path, std::size_t limit);

}  // namespace nimbrel::port
