/*
 * Loads a property list from disk in steps that each stop at the first failure with their own code
 * and message: a file status query, a file URL, an opened read stream, then the parse.
 * Intermediate objects sit in ScopedCFRef holders and are released on every return, and only the
 * parsed root leaves the function.
 */
#include "platform/PlistStorage.h"

#include <sys/stat.h>

#include <cerrno>

#include "logging/Logger.h"
#include "platform/FileTimes.h"
#include "platform/ScopedCFRef.h"
#include "platform/SystemErrorText.h"
#include "port/CFPropertyList.h"
#include "port/CFStream.h"

namespace nimbrel::platform {
namespace {

// Every message here is logged under the public function's name.
constexpr const char* kSource = "ReadPlistFromDisk";

// FileNotFound for a path that names nothing, ReadingFailure when the query itself fails.
ResultCode CheckPathExists(const std::string& path) {
    // Only existence is checked; a path that names a directory passes here and is left to the
    // later steps.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        return ResultCode::Success;
    }
    // Saved at once so that later calls cannot change it before it is tested.
    int errorNumber = errno;
    // ENOTDIR covers a path that runs through a file, such as "a.plist/b".
    if (errorNumber == ENOENT || errorNumber == ENOTDIR) {
        logging::LogWarning(kSource, "Tried reading plist file, but it does not exist: " + path);
        return ResultCode::FileNotFound;
    }
    logging::LogError(kSource, "Could not query the file status of plist file " + path + ": " +
                                   SystemErrorText(errorNumber));
    return ResultCode::ReadingFailure;
}

}  // namespace

ResultCode ReadPlistFromDisk(const std::string& path, CFPropertyListRef& plist) {
    ResultCode exists = CheckPathExists(path);
    if (exists != ResultCode::Success) {
        return exists;
    }
    CFURLRef rawURL = nullptr;
    ResultCode converted = FileURLFromPath(path, rawURL);
    if (converted != ResultCode::Success) {
        logging::LogError(kSource, "Could not convert filepath for " + path);
        return converted;
    }
    ScopedCFRef url(rawURL);
    ScopedCFRef stream(CFReadStreamCreateWithFile(kCFAllocatorDefault, url.get()));
    if (!stream || !CFReadStreamOpen(stream.get())) {
        logging::LogError(kSource, "Could not open filestream for file " + path);
        return ResultCode::ReadingFailure;
    }
    CFErrorRef rawError = nullptr;
    ScopedCFRef<CFPropertyListRef> result(
        CFPropertyListCreateWithStream(kCFAllocatorDefault, stream.get(), 0,
                                       kCFPropertyListMutableContainers, nullptr, &rawError));
    // The error is only released; no message includes it.
    ScopedCFRef<CFErrorRef> error(rawError);
    // Closed before the result is checked, so the stream is closed on both outcomes.
    CFReadStreamClose(stream.get());
    if (!result) {
        logging::LogError(kSource, "Could not read plist file " + path);
        return ResultCode::ReadingFailure;
    }
    plist = result.release();
    return ResultCode::Success;
}

}  // namespace nimbrel::platform
