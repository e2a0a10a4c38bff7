#pragma once

// The Accessibility calls that read an application's focused window and its title. Here they work
// over X11: the process counts as trusted when it can reach the X display, an application's focused
// window is the active window when that belongs to the application, and a window's title is its
// _NET_WM_NAME or WM_NAME. The permission prompt of the platform does not exist: nothing ever asks
// the user.
//
// While a thread holds the application that NBWorkspaceCopyFrontmostApplication (port/Workspace.h)
// handed it, these calls on that thread answer from the desktop as that call read it, without
// asking the X server again; a window element answers its title as it was when the element was
// made. Why a call failed: NBWorkspaceCopyLastFailureReason (port/Workspace.h).

#include <sys/types.h>

#include <cstdint>

#include "port/CFBase.h"
#include "port/CFDictionary.h"
#include "port/CFString.h"

using AXError = std::int32_t;

enum : AXError {
    kAXErrorSuccess = 0,
    kAXErrorFailure = -25200,
    kAXErrorIllegalArgument = -25201,
    kAXErrorInvalidUIElement = -25202,
    kAXErrorInvalidUIElementObserver = -25203,
    kAXErrorCannotComplete = -25204,
    kAXErrorAttributeUnsupported = -25205,
    kAXErrorActionUnsupported = -25206,
    kAXErrorNotificationUnsupported = -25207,
    kAXErrorNotImplemented = -25208,
    kAXErrorNotificationAlreadyRegistered = -25209,
    kAXErrorNotificationNotRegistered = -25210,
    kAXErrorAPIDisabled = -25211,
    kAXErrorNoValue = -25212,
    kAXErrorParameterizedAttributeUnsupported = -25213,
    kAXErrorNotEnoughPrecision = -25214,
};

// An application or one of its windows; a Core Foundation object, released with CFRelease.
using AXUIElementRef = const struct __AXUIElement*;

// Constant strings, usable during static initialisation as well.
#define kAXTrustedCheckOptionPrompt CFSTR("AXTrustedCheckOptionPrompt")
#define kAXFocusedWindowAttribute CFSTR("AXFocusedWindow")
#define kAXTitleAttribute CFSTR("AXTitle")

CFTypeID AXUIElementGetTypeID();

// The options are accepted and ignored.
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);

AXUIElementRef AXUIElementCreateApplication(pid_t pid);

// On success *value holds a reference owned by the caller: a window element for
// kAXFocusedWindowAttribute of an application, a CFString for kAXTitleAttribute of a window.
// kAXErrorNoValue when the application has no focused window or the window no title;
// kAXErrorCannotComplete when the X server cannot be reached or the conversation broke.
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef* value);
