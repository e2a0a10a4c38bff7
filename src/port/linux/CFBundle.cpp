/*
 * Provides the main bundle, whose only data is the executable path read from /proc/self/exe. The
 * bundle is created once, never destroyed, and turned into a file URL on request.
 */
#include "port/CFBundle.h"

#include <unistd.h>

#include <string>

#include "CFRuntime.h"

using nimbrel::port::kBundleTypeID;

struct __CFBundle final : __CFObject {
    explicit __CFBundle(std::string path)
        : __CFObject(kBundleTypeID, Lifetime::Immortal), executablePath(std::move(path)) {}
    void Destroy() const override {}

    const std::string executablePath;
};

namespace {

std::string ReadExecutableLink() {
    // readlink adds no terminating zero and truncates silently, so a result that fills the buffer
    // is retried with double the size. For example, a 300-byte path returns 256 on the first try,
    // then 300 from a 512-byte buffer.
    std::string target(256, '\0');
    while (true) {
        ssize_t length = readlink("/proc/self/exe", target.data(), target.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

CFBundleRef CreateMainBundle() {
    std::string path = ReadExecutableLink();
    return path.empty() ? nullptr : new __CFBundle(std::move(path));
}

}  // namespace

CFTypeID CFBundleGetTypeID() {
    return kBundleTypeID;
}

CFBundleRef CFBundleGetMainBundle() {
    // Initialised once, on the first call; a failed read caches null for the rest of the run.
    static const CFBundleRef bundle = CreateMainBundle();
    return bundle;
}

CFURLRef CFBundleCopyExecutableURL(CFBundleRef bundle) {
    const __CFBundle* object = nimbrel::port::Checked<const __CFBundle>(bundle, kBundleTypeID);
    if (object == nullptr) {
        return nullptr;
    }
    return CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(object->executablePath.data()),
        static_cast<CFIndex>(object->executablePath.size()), false);
}
