#pragma once

// What the query client's exit status tells a script. 0 to 3 are older than the rest and keep their
// meaning.

namespace nimbrel::query {

constexpr int kAnswered = 0;
// Timed out, or the helper ended the connection without an answer (its log says why).
constexpr int kNoAnswer = 1;
constexpr int kUsage = 2;
// No socket file, or nothing listens on it.
constexpr int kNoHelper = 3;
// The socket or its folder shuts this user out, or the helper refuses this user.
constexpr int kNotAllowed = 4;
// Several helpers would do and the command line does not say which.
constexpr int kSeveralHelpers = 5;

}  // namespace nimbrel::query
