/*
 * Looks up the main bundle's executable URL through CoreFoundation and converts it to a
 * file-system path in a fixed 1024-byte buffer.
 */
#include "platform/BundlePath.h"

#include "platform/ScopedCFRef.h"
#include "port/CFBundle.h"

namespace nimbrel::platform {

ResultCode GetBundleExecutablePath(std::string& target) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle == nullptr) {
        return ResultCode::NotAvailable;
    }
    ScopedCFRef url(CFBundleCopyExecutableURL(bundle));
    if (!url) {
        return ResultCode::NotAvailable;
    }
    char path[1024];
    // Passing true asks for an absolute path; false is returned when the path does not fit the
    // buffer.
    if (!CFURLGetFileSystemRepresentation(url.get(), true, reinterpret_cast<UInt8*>(path),
                                          sizeof path)) {
        return ResultCode::Failure;
    }
    target = path;
    return ResultCode::Success;
}

}  // namespace nimbrel::platform
