#include "probes/SplashPresenter.h"

#include <sys/stat.h>

#include "logging/Logger.h"
#include "platform/NamedEnums.h"
#include "platform/SystemErrorText.h"

namespace nimbrel::probes {

namespace {

constexpr const char* kSource = "Run";

bool SomethingExistsAt(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

std::string LastPathComponent(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::atomic<bool>& SplashPresentedFlag() {
    static std::atomic<bool> splashPresented{false};
    return splashPresented;
}

bool PresentSplash(std::atomic<bool>& splashPresented, const std::string& applicationName,
                   const SplashPresenterCalls& calls) {
    std::string executablePath;
    if (calls.GetBundleExecutablePath(executablePath) != platform::ResultCode::Success) {
        return false;
    }
    return Run(splashPresented, SplashApplicationPath(executablePath, applicationName), calls);
}

std::string SplashApplicationPath(const std::string& executablePath,
                                  const std::string& applicationName) {
    std::size_t slash = executablePath.find_last_of('/');
    std::string folder = slash == std::string::npos ? "" : executablePath.substr(0, slash + 1);
    return folder + applicationName;
}

bool Run(std::atomic<bool>& splashPresented, const std::string& path,
         const SplashPresenterCalls& calls) {
    if (splashPresented.load()) {
        return false;
    }
    if (!SomethingExistsAt(path)) {
        logging::LogError(kSource, "File does not exist at <" + path + ">");
        return false;
    }
    bool wasPresented = false;
    if (!splashPresented.compare_exchange_strong(wasPresented, true)) {
        return false;
    }
    logging::LogDebug(kSource, "Running " + LastPathComponent(path));
    // What the application does after the hand-off is not examined, but a start that failed
    // before it has started nothing, so a later request tries again.
    if (int error = calls.NBRunOpenTool(path.c_str()); error != 0) {
        splashPresented.store(false);
        logging::LogError(kSource,
                          "Could not open <" + path + ">: " + platform::SystemErrorText(error));
        return false;
    }
    return true;
}

}  // namespace nimbrel::probes
