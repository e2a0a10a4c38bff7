#pragma once

// The main thread's run loop: on this platform it is the main dispatch queue with its read
// sources, run for ever on the calling thread.
[[noreturn]] void CFRunLoopRun();
