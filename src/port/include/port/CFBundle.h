#pragma once

// The main bundle: on Linux, the program's executable file (/proc/self/exe).

#include "port/CFBase.h"
#include "port/CFURL.h"

using CFBundleRef = struct __CFBundle*;

CFTypeID CFBundleGetTypeID();
// Process-wide, never released; null when the executable cannot be named.
CFBundleRef CFBundleGetMainBundle();
CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle);
