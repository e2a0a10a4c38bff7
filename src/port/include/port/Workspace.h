#pragma once

// The workspace's frontmost application. AppKit offers it only to Objective-C (NSWorkspace and
// NSRunningApplication), so these few C functions are the port's own, marked by the NB prefix:
// on macOS each is a thin wrapper in the port's macOS folder over the property it is named after
// ([[NSWorkspace sharedWorkspace] frontmostApplication], processIdentifier, executableURL), with
// the running application handed over as a retained Core Foundation reference (CFBridgingRetain).
// Here the frontmost application is the owner of the window that the X11 window manager names
// active, read over one connection to the X server that the process keeps.
//
// Ownership follows Core Foundation: Copy hands the caller a reference to release with CFRelease,
// Get hands out a value.

#include <sys/types.h>

#include "port/CFBase.h"
#include "port/CFURL.h"

// A running application as the workspace reports it; released with CFRelease.
using NBRunningApplicationRef = const struct __NBRunningApplication*;

// Null without an X display, a live window manager or an active window, or when the window's
// process cannot be told. The application of a window whose client runs on another host (its
// WM_CLIENT_MACHINE names that host) has no process here: its process identifier is 0 and its
// executable is the name its window gives in WM_CLASS.
//
// While the caller holds the application handed out, the Accessibility calls on the same thread
// answer from the desktop as this call read it (port/Accessibility.h): the application, its focused
// window and that window's title come from one moment.
NBRunningApplicationRef NBWorkspaceCopyFrontmostApplication();

// -1 for a null or foreign reference.
pid_t NBRunningApplicationGetProcessIdentifier(NBRunningApplicationRef application);

// The file URL of the application's executable; null when it cannot be told. Where the process
// belongs to another user the path may be its command name alone.
CFURLRef NBRunningApplicationCopyExecutableURL(NBRunningApplicationRef application);

// Why the last workspace or Accessibility call on this thread failed or found nothing, in the
// platform's words ("No X server at :1: Connection refused", "The window manager has ended (stale
// _NET_ACTIVE_WINDOW)"), for a caller to log beside its own message; null when that call succeeded
// or there is no reason to give. Each of NBWorkspaceCopyFrontmostApplication,
// NBRunningApplicationCopyExecutableURL, AXIsProcessTrustedWithOptions and
// AXUIElementCopyAttributeValue sets or clears it. A macOS build answers null always: AppKit and
// the Accessibility framework give no such reasons.
CFStringRef NBWorkspaceCopyLastFailureReason();
