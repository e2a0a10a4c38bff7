#pragma once

// The workspace's frontmost application. AppKit offers it only to Objective-C (NSWorkspace and
// NSRunningApplication), so these few C functions are the port's own, marked by the NB prefix:
// on macOS each is a thin wrapper in the port's macOS folder over the property it is named after
// ([[NSWorkspace sharedWorkspace] frontmostApplication], processIdentifier, executableURL), with
// the running application handed over as a retained Core Foundation reference (CFBridgingRetain).
// Here the frontmost application is the owner of the window that the X11 window manager names
// active.
//
// Ownership follows Core Foundation: Copy hands the caller a reference to release with CFRelease,
// Get hands out a value.

#include <sys/types.h>

#include "port/CFBase.h"
#include "port/CFURL.h"

// A running application as the workspace reports it; released with CFRelease.
using NBRunningApplicationRef = const struct __NBRunningApplication*;

// Null without an X display, a live window manager or an active window, or when the window's
// process cannot be told.
NBRunningApplicationRef NBWorkspaceCopyFrontmostApplication();

// -1 for a null or foreign reference.
pid_t NBRunningApplicationGetProcessIdentifier(NBRunningApplicationRef application);

// The file URL of the application's executable; null when it cannot be told. Where the process
// belongs to another user the path may be its command name alone.
CFURLRef NBRunningApplicationCopyExecutableURL(NBRunningApplicationRef application);
