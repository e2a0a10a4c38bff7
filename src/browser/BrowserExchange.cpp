/*
 * Sends one action to the browser extension and returns the single text it answers with.
 * GetFgTabUrl sends an empty text and GetWebAppPerformance sends the caller's request. Exchange
 * serializes callers with a named lock, discards texts queued earlier, and returns an empty string
 * when the channel is not running, sending or waiting fails, or more than one text arrives.
 */
#include "browser/BrowserNativeMessaging.h"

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
    logging::NamedLockGuard guard(names.caller, _extensionCommsLocker);
    // Only what arrives after this request can be its answer.
    _inbound.Clear();
    // Send gives no deadline when nothing was written, so the wait is then skipped.
    if (!Send(names.action, text) || !_inbound.WaitForData(kAnswerWaitMilliseconds)) {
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
