#pragma once

// COMPOUND_TEXT (ISO 2022 switching between character sets) decoded to UTF-8 by libX11. libX11
// compares the property's type with atoms interned on a Display of its own, so the decoding opens
// an Xlib connection to the same server; it runs on a worker so that the caller can give up at its
// deadline.

#include <chrono>
#include <optional>
#include <string>

namespace nimbrel::port {

std::optional<std::string> DecodeCompoundText(const std::string& displayName,
                                              const std::string& bytes,
                                              std::chrono::steady_clock::time_point deadline);

}  // namespace nimbrel::port
