#include "browser/BrowserNativeMessaging.h"

#include <chrono>

#include "browser/BrowserEnvelope.h"
#include "browserconfig/ConfigCache.h"
#include "logging/Logger.h"
#include "platform/DispatchClosures.h"
#include "platform/SystemErrorText.h"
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
    _descriptors = TakeStandardStreams();
    // The descriptor is the channel's own (TakeStandardStreams): nothing else writes through it.
    EnableBoundedWrites(_descriptors.output);
    _inbound.SetLimit(kInboundByteLimit);
    platform::DispatchAsync(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                            [this] { ReceiveLoop(); });
    _running.store(true, std::memory_order_release);
    return true;
}

std::optional<std::chrono::steady_clock::time_point> BrowserNativeMessaging::Send(
    const std::string& action, const std::string& text,
    std::chrono::steady_clock::duration budget) {
    if (!Running()) {
        return std::nullopt;
    }
    std::lock_guard sending(_sendMutex);
    if (_outputGivenUp) {
        return std::nullopt;
    }
    const std::uint64_t deliveredTimestamp = _configuration.configTimestamp;
    if (browserconfig::ReadConfigCache(_configuration) != browserconfig::kConfigCacheRead) {
        // The configuration is left empty with the timestamp the extension has, so the request
        // still goes out and the extension keeps its configuration; the next request reads the
        // file again.
        logging::LogError("Send", "Could not read configuration cache files");
    }
    const std::string requestText =
        text.empty() ? DefaultEnvelopeText(std::chrono::system_clock::now()) : text;
    std::string envelope = BuildEnvelope(action, requestText, _configuration.ToJson());
    if (envelope.size() > kLargestOutboundMessage) {
        envelope =
            EnvelopeWithoutConfiguration(action, requestText, deliveredTimestamp, envelope.size());
    }
    // Reading a large cache is the helper's own work and must not eat into the browser's time.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    if (!WriteEnvelope(envelope, deadline)) {
        return std::nullopt;
    }
    return deadline;
}

std::string BrowserNativeMessaging::EnvelopeWithoutConfiguration(const std::string& action,
                                                                 const std::string& text,
                                                                 std::uint64_t deliveredTimestamp,
                                                                 std::size_t fullSize) {
    _configuration.lists.Reset();
    _configuration.details.Reset();
    // The configuration it carried never reached the extension: the next message must carry it
    // again rather than an empty configuration under the new timestamp.
    _configuration.configTimestamp = deliveredTimestamp;
    std::string envelope = BuildEnvelope(action, text, _configuration.ToJson());
    if (envelope.size() <= kLargestOutboundMessage) {
        logging::LogError("Send", "The configuration makes a message of " +
                                      std::to_string(fullSize) + " bytes, more than the " +
                                      std::to_string(kLargestOutboundMessage) +
                                      " bytes the browser accepts: sending it with empty lists.");
    }
    return envelope;
}

bool BrowserNativeMessaging::WriteEnvelope(const std::string& envelope,
                                           std::chrono::steady_clock::time_point deadline) {
    const FrameWriteResult write = WriteFrame(_descriptors.output, envelope, deadline);
    switch (write.outcome) {
        case FrameWrite::Written:
            return true;
        case FrameWrite::TooLarge:
            logging::LogError("Send", "Not sending a message of " +
                                          std::to_string(envelope.size()) +
                                          " bytes: the browser accepts at most " +
                                          std::to_string(kLargestOutboundMessage) + " bytes.");
            return false;
        case FrameWrite::Failed:
            logging::LogError("Send", "Could not write a message to the browser: " +
                                          platform::SystemErrorText(write.error));
            return false;
        case FrameWrite::TimedOut:
            logging::LogError("Send", "Could not write a message to the browser within " +
                                          std::to_string(kAnswerWaitMilliseconds / 1000) +
                                          " s: it reads nothing.");
            return false;
        case FrameWrite::Cut:
            GiveUpOutput(write);
            return false;
    }
    return false;
}

// The browser reads frames by their length: after a partial one, whatever came next would be
// taken for the rest of it. Ending the output lets the browser see the end of the host and end it
// (closing its input, which ends the process) the next time it reads, and the extension can then
// start a new host; until then every exchange is answered at once.
void BrowserNativeMessaging::GiveUpOutput(const FrameWriteResult& write) {
    _outputGivenUp = true;
    EndOutput(_descriptors.output);
    const std::string reason =
        write.error != 0
            ? platform::SystemErrorText(write.error)
            : "nothing more taken within " + std::to_string(kAnswerWaitMilliseconds / 1000) + " s";
    logging::LogError("Send", "A message to the browser was cut short after " +
                                  std::to_string(write.written) + " of " +
                                  std::to_string(write.frameSize) + " bytes (" + reason +
                                  "): no further messages are sent, and the browser ends this "
                                  "host when it reads again.");
}

}  // namespace nimbrel::browser
