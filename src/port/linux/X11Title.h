#pragma once

// A window's title as UTF-8 text, whatever encoding its client stored it in.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "X11Desktop.h"

namespace nimbrel::port {

// Any client can store any amount of text in its title, and grow it without end by appending; the
// title travels in every "get-fgapp" answer. The cut bounds what one answer reads from the server,
// holds in memory and sends to the agent, whatever a client put there; 4096 bytes keep every title
// a person can read in a title bar.
constexpr std::size_t kMaximumTitleBytes = 4096;
// A few bytes past the limit show whether the last character within it is complete.
constexpr std::uint32_t kTitleReadBytes = kMaximumTitleBytes + 4;

// COMPOUND_TEXT bytes as UTF-8; nothing when they cannot be decoded.
using CompoundTextDecoder = std::function<std::optional<std::string>(const std::string& bytes)>;

// The first of _NET_WM_NAME and WM_NAME that has text, decoded by its type: UTF8_STRING as it is,
// STRING, TEXT and C_STRING as Latin-1, COMPOUND_TEXT through the decoder. An empty one does not
// hide the other. Empty text when what is there is empty; nothing when neither is there in a
// known encoding. Valid UTF-8 of at most kMaximumTitleBytes, cut before a character.
std::optional<std::string> WindowTitle(const std::optional<X11TextProperty>& netWmName,
                                       const std::optional<X11TextProperty>& wmName,
                                       const CompoundTextDecoder& decodeCompoundText);

}  // namespace nimbrel::port
