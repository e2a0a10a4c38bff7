#pragma once

// The system's open tool, which opens a document or an application the way a double click does.
// The platform has no C call for it, so this one is the port's own, marked by the NB prefix: on
// macOS it spawns /usr/bin/open with posix_spawn and waits for it, and open returns as soon as it
// has handed the application to the system, which then starts it outside our process tree; an
// application that never ends therefore never holds the caller. The exit status of open is not
// examined, so there an application that the system could not start still gives 0.
//
// Linux has no such hand-off, so the port makes it: it starts the program itself, detached (a
// session of its own, none of our descriptors, adopted by the system rather than our child), and
// returns once the program has been executed. A folder named *.app runs its AppRun when that is
// executable, else what a desktop entry file inside it says (its Exec line, split without a shell),
// else it goes to xdg-open from PATH, as does any other path. Here the execution is the last step
// the port sees, so a program that cannot be executed gives its error number.

// Opens the path, passed as one argument and never through a shell, and returns after the hand-off
// without waiting for what was started. 0 once handed over, else the error number of the failed
// start. What is started gets neither our descriptors nor our standard input and output, which may
// carry a protocol of their own.
int NBRunOpenTool(const char* path);
