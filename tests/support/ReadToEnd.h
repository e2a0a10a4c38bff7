#pragma once

#include <string>

namespace nimbrel::testing {

// Everything the descriptor delivers until its end of stream (or a read error).
std::string ReadToEnd(int fd);

}  // namespace nimbrel::testing
