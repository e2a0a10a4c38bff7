#pragma once

#include <string>

#include "platform/NamedEnums.h"
#include "port/CFBase.h"

namespace nimbrel::platform {

// Reads the XML or binary property list at `path`. On Success `plist` holds a new object of the
// root's type, with mutable containers, that the caller releases; the caller checks its type.
// FileNotFound (after a warning) when the path names nothing; ConversionFailure or Failure when it
// makes no file URL; ReadingFailure when the file status cannot be queried, the file cannot be
// opened or its contents are no property list.
ResultCode ReadPlistFromDisk(const std::string& path, CFPropertyListRef& plist);

}  // namespace nimbrel::platform
