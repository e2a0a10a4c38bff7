#pragma once

// The current graphical session's dictionary. Here it is the login manager's session for the
// process when there is one: graphical when of type x11 or wayland, on the console when at a seat
// and not remote. Without one, a process is in a graphical session when the environment names a
// display (WAYLAND_DISPLAY, or a DISPLAY whose server accepts a connection), on the console when
// that display is on this machine.

#include "port/CFDictionary.h"
#include "port/CFString.h"

// The keys' texts carry an S that their names lack, as on the platform; messages show the texts.

// The short name of the session's user (a CFString): the login session's user, else the real user
// of the process.
#define kCGSessionUserNameKey CFSTR("kCGSSessionUserNameKey")
// A CFBoolean.
#define kCGSessionOnConsoleKey CFSTR("kCGSSessionOnConsoleKey")

// Owned by the caller; null outside a graphical session. The user name is missing when the user
// has no entry in the user database.
CFDictionaryRef CGSessionCopyCurrentDictionary();
