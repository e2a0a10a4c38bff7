#pragma once

// The current graphical session's dictionary. Here a process is in a graphical session when a
// display is named (WAYLAND_DISPLAY or DISPLAY); the session is on the console when that display is
// on this machine.

#include "port/CFDictionary.h"
#include "port/CFString.h"

// The keys' texts carry an S that their names lack, as on the platform; messages show the texts.

// The short name of the session's user (a CFString): the real user of the process.
#define kCGSessionUserNameKey CFSTR("kCGSSessionUserNameKey")
// A CFBoolean.
#define kCGSessionOnConsoleKey CFSTR("kCGSSessionOnConsoleKey")

// Owned by the caller; null outside a graphical session. The user name is missing when the user
// has no entry in the user database.
CFDictionaryRef CGSessionCopyCurrentDictionary();
