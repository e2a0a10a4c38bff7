#pragma once

// The system's open tool, which opens a document or an application the way a double click does.
// The platform has no C call for it, so this one is the port's own, marked by the NB prefix: on
// macOS it spawns /usr/bin/open with posix_spawn and waits for it. Here the tool is xdg-open,
// looked up on PATH.

// Starts the tool with the path as its single argument, without a shell, and waits until it has
// returned; what the tool then reports is not examined. 0 once the tool ran, else the error number
// of the failed start. The tool gets neither our descriptors nor our standard input and output,
// which may carry a protocol of their own.
int NBRunOpenTool(const char* path);
