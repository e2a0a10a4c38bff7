#pragma once

// Reading values out of Core Foundation objects: every access checks the type of what it touches,
// converts strings to UTF-8 byte strings and reports failure by a ResultCode or an absent result,
// logging the reason under the operation's own name. `logging` 1 logs failures at error level; any
// other value keeps the operations silent apart from ObjectIsOfType's debug messages.

#include <optional>
#include <string>
#include <vector>

#include "platform/NamedEnums.h"
#include "port/CFArray.h"
#include "port/CFBase.h"
#include "port/CFDictionary.h"
#include "port/CFString.h"

namespace nimbrel::platform {

// True for a non-null object of the expected type; otherwise false after a debug message naming
// both types.
bool ObjectIsOfType(CFTypeRef object, CFTypeID expected);

// Success, InvalidParameter (null or not a string) or ConversionFailure; the target changes only on
// success and receives the text up to its first zero character.
ResultCode StringFromCFString(CFTypeRef string, std::string& target);

// Success with a new string in `place` that the caller releases, or ConversionFailure (the text is
// not UTF-8). Zero bytes inside the text are kept.
ResultCode CFStringFromString(const std::string& text, CFStringRef& place);

// Success with the dictionary's own value (not retained) in `place`; InvalidParameter, NotAvailable
// (no such key) or TypeMismatch otherwise.
ResultCode GetDictionaryValueIfTypeMatches(CFTypeRef dictionary, CFTypeRef key, CFTypeID expected,
                                           CFTypeRef& place, int logging);

std::optional<bool> BoolValueFromDictionary(CFTypeRef dictionary, CFStringRef key, int logging);
std::optional<std::string> StringValueFromDictionary(CFTypeRef dictionary, CFStringRef key,
                                                     int logging);

// Every element converted; absent when one is not a string or does not convert.
std::optional<std::vector<std::string>> VectorFromStringArray(CFArrayRef array, int logging);

// The string array under `key`. A null dictionary and a missing or mistyped value are logged
// whatever `logging` says; the array's elements are checked with logging on.
std::optional<std::vector<std::string>> StringVectorFromDictionary(CFDictionaryRef dictionary,
                                                                   CFStringRef key, int logging);
std::optional<std::vector<std::string>> StringVectorFromDictionary(CFDictionaryRef dictionary,
                                                                   const std::string& key,
                                                                   int logging);

}  // namespace nimbrel::platform
