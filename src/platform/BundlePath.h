#pragma once

#include <string>

#include "platform/NamedEnums.h"

namespace nimbrel::platform {

// The file-system path of the main bundle's executable. NotAvailable without a bundle or executable
// URL, Failure when the path does not fit in 1024 bytes; the target changes only on Success.
ResultCode GetBundleExecutablePath(std::string& target);

}  // namespace nimbrel::platform
