#pragma once

// Starting a program that lives on without us, the way the system starts an application that a
// user opened: in a session of its own, with none of our descriptors, not our child.

#include "OpenCommand.h"

namespace nimbrel::port {

// Returns once the program has been executed (the hand-off), without waiting for it to end: 0, else
// the error number of the step that failed (the working folder, the descriptors, the execution
// itself). The program's standard input, output and error are /dev/null, its signal mask is empty
// and every signal has its default action. It is the child of a short-lived intermediate process
// that this call reaps, so it is adopted by the system and leaves no zombie with us.
int StartDetached(const OpenCommand& command);

}  // namespace nimbrel::port
