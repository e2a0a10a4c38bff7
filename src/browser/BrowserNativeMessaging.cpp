#include "browser/BrowserNativeMessaging.h"

#include <signal.h>

#include <chrono>

#include "browser/BrowserEnvelope.h"
#include "browser/OutboundFrames.h"
#include "browserconfig/ConfigCache.h"
#include "logging/Logger.h"
#include "port/Dispatch.h"

namespace nimbrel::browser {

BrowserNativeMessaging& TheBrowserNativeMessaging() {
    // Never destroyed: the process ends through exit() while the receive loop still runs.
    static BrowserNativeMessaging& instance = *new BrowserNativeMessaging;
    return instance;
}

bool InitializeNativeMessaging() {
    return TheBrowserNativeMessaging().InitializeNativeMessaging();
}

bool BrowserNativeMessaging::InitializeNativeMessaging() {
    // A browser that closes its end of the pipe must cost one failed write, not the process.
    signal(SIGPIPE, SIG_IGN);
    _descriptors = TakeStandardStreams();
    _inbound.SetLimit(kInboundByteLimit);
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                   [this] { ReceiveLoop(); });
    _running.store(true, std::memory_order_release);
    return true;
}

bool BrowserNativeMessaging::Send(const std::string& action, const std::string& text) {
    if (!Running()) {
        return false;
    }
    std::lock_guard sending(_sendMutex);
    const std::uint64_t previousTimestamp = _configuration.configTimestamp;
    if (browserconfig::ReadConfigCache(_configuration) != browserconfig::kConfigCacheRead) {
        logging::LogError("Send", "Could not read configuration cache files");
        return false;
    }
    const std::string envelope = BuildEnvelope(
        action, text.empty() ? DefaultEnvelopeText(std::chrono::system_clock::now()) : text,
        _configuration.ToJson());
    switch (WriteFrame(_descriptors.output, envelope)) {
        case FrameWrite::Written:
            return true;
        case FrameWrite::TooLarge:
            logging::LogError("Send", "Not sending a message of " +
                                          std::to_string(envelope.size()) +
                                          " bytes: the browser accepts at most " +
                                          std::to_string(kLargestOutboundMessage) + " bytes.");
            // The configuration it carried never reached the extension: the next message must
            // carry it again rather than an empty configuration under the new timestamp.
            _configuration.configTimestamp = previousTimestamp;
            return false;
        case FrameWrite::Failed:
            return false;
    }
    return false;
}

}  // namespace nimbrel::browser
