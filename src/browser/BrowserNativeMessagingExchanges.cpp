#include "browser/BrowserNativeMessaging.h"

#include <chrono>
#include <optional>
#include <string>

#include "logging/Logger.h"

namespace nimbrel::browser {

std::string BrowserNativeMessaging::GetFgTabUrl() {
    return Exchange({kForegroundTabUrlAction, "GetFgTabUrl", "BrowserNativeMessaging::GetFgTabUrl"},
                    "");
}

std::string BrowserNativeMessaging::GetWebAppPerformance(const std::string& request) {
    return Exchange({kWebAppPerformanceAction, "GetWebAppPerformance",
                     "BrowserNativeMessaging::GetWebAppPerformance"},
                    request);
}

std::string BrowserNativeMessaging::Exchange(const ExchangeNames& names, const std::string& text) {
    if (!Running()) {
        return {};
    }
    const Admission admission = _waitingExchanges.Join();
    if (!admission.admitted) {
        if (admission.firstRefusal) {
            logging::LogWarning(names.logSource,
                                std::to_string(kMostWaitingExchanges) +
                                    " requests already wait for the browser extension: answering "
                                    "further ones at once without it.");
        }
        return {};
    }
    logging::NamedLockGuard guard(names.caller, _extensionCommsLocker);
    _waitingExchanges.Leave();
    return ExchangeInTurn(names, text);
}

// The exchange carries no request identifier: an answer that comes after the wait has ended is
// taken by whichever exchange waits when it arrives.
std::string BrowserNativeMessaging::ExchangeInTurn(const ExchangeNames& names,
                                                   const std::string& text) {
    // Only what arrives after this request can be its answer.
    _inbound.Clear();
    const std::optional<std::chrono::steady_clock::time_point> deadline =
        Send(names.action, text, std::chrono::milliseconds(kAnswerWaitMilliseconds));
    if (!deadline) {
        return {};
    }
    if (!_inbound.WaitForDataUntil(*deadline)) {
        if (_noAnswerWarning.Pass(std::chrono::steady_clock::now())) {
            logging::LogWarning(names.logSource,
                                "no answer from the browser extension within " +
                                    std::to_string(kAnswerWaitMilliseconds / 1000) + " s");
        }
        return {};
    }
    const std::size_t count = _inbound.Size();
    if (count < 2) {
        return _inbound.Pop();
    }
    // With several texts there is no telling which one answers this request.
    logging::LogError(names.logSource, "Received too many responses (" + std::to_string(count) +
                                           "). Ignoring current interval.");
    _inbound.Clear();
    return {};
}

}  // namespace nimbrel::browser
