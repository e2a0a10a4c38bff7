#pragma once

#include <functional>
#include <string>

namespace nimbrel::service {

// Ignores the signal's default action and calls `handler` with the signal number on the
// default-priority global queue whenever it arrives. 0 on success, -1 when no source could be made.
int InstallSignalHandler(int signalNumber, std::function<void(int)> handler);

// On SIGTERM: removes the socket file when it is still the one this process bound, and ends the
// process with 128 + the signal number.
void InstallHandleSIGTERMFromRunLoop(const std::string& socketPath);

}  // namespace nimbrel::service
