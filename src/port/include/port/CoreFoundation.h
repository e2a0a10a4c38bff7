#pragma once

// The Core Foundation subset that the helper calls, with the platform's names, argument shapes and
// ownership rules.

#include "port/CFArray.h"
#include "port/CFBase.h"
#include "port/CFBundle.h"
#include "port/CFData.h"
#include "port/CFDate.h"
#include "port/CFDictionary.h"
#include "port/CFError.h"
#include "port/CFNumber.h"
#include "port/CFPropertyList.h"
#include "port/CFStream.h"
#include "port/CFString.h"
#include "port/CFURL.h"
