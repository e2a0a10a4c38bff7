#pragma once

// Starts the product's splash application, which sits next to the helper's executable, at most once
// in the life of the helper process, for "present-splash".

#include <atomic>
#include <functional>
#include <string>

#include "platform/BundlePath.h"
#include "port/OpenTool.h"

namespace nimbrel::probes {

// What the presenter asks of the system, the real calls unless a test puts its own answers in
// their place. Each member carries the name of the call it stands for.
struct SplashPresenterCalls {
    std::function<platform::ResultCode(std::string&)> GetBundleExecutablePath =
        platform::GetBundleExecutablePath;
    std::function<int(const char*)> NBRunOpenTool = ::NBRunOpenTool;
};

inline constexpr const char* kSplashApplicationName = "nBSplash.app";

// The process's splash presented flag: clear at start, set once the splash application was started.
std::atomic<bool>& SplashPresentedFlag();

// True when this call started the application. Nothing happens, and nothing is logged, when the
// helper's executable path is not available.
bool PresentSplash(std::atomic<bool>& splashPresented, const std::string& applicationName,
                   const SplashPresenterCalls& calls = SplashPresenterCalls());

// The path with its last component replaced by the application name: /A/MacOS/helper gives
// /A/MacOS/<name>.
std::string SplashApplicationPath(const std::string& executablePath,
                                  const std::string& applicationName);

// Opens the application at the path unless the flag is already set; true when this call did. Of
// several calls at the same time at most one opens it. A missing application, or one that the open
// tool could not hand over, leaves the flag clear, so that a later request tries again.
bool Run(std::atomic<bool>& splashPresented, const std::string& path,
         const SplashPresenterCalls& calls = SplashPresenterCalls());

}  // namespace nimbrel::probes
