#pragma once

#include <optional>

namespace nimbrel::service {

// "--version" or "--help" as the only launch argument: the text goes to standard output before
// anything else starts (no log folder, no log line, no socket, no older instance asked to quit).
// Neither the agent nor a browser ever passes either (a browser's first argument is an origin or
// a manifest path), so the run modes they select are untouched. The exit status when one of them
// was answered: 0, or 1 when standard output could not take the text.
std::optional<int> AnswerVersionOrHelp(int argc, const char* const* argv);

}  // namespace nimbrel::service
