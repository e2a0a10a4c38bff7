#pragma once

namespace nimbrel::service {

// Ends the process with `status` through the normal exit, after logging the refusals counted but
// not written yet and giving the log writer up to one second to write what is queued, so that the
// reason for the end reaches the log file.
[[noreturn]] void ExitProcess(int status);

}  // namespace nimbrel::service
