#pragma once

// Starting an application the way its desktop entry file says.

#include <string>
#include <vector>

#include "OpenCommand.h"

namespace nimbrel::port {

// The desktop entry files directly inside the folder, in name order.
std::vector<std::string> DesktopEntryFilesIn(const std::string& folder);

// The command of the first file that describes an application this process can start without a
// shell or a terminal; else the error of the first file: ENOEXEC for one that is not such an
// application (a link, or anything but a small, well-formed regular file; not of type Application;
// hidden; needing a terminal; an Exec line that cannot be run safely; a relative working folder),
// ENOENT for one whose TryExec or program is not there.
OpenCommandChoice DesktopApplicationCommand(const std::vector<std::string>& entryFiles);

}  // namespace nimbrel::port
