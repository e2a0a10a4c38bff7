/*
 * Running the run loop hands this thread to dispatch_main.
 */
#include "port/RunLoop.h"

#include "port/Dispatch.h"

void CFRunLoopRun() {
    dispatch_main();
}
