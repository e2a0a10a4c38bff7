#include "browser/BrowserEnvelope.h"

#include <cstdint>

#include "platform/JsonText.h"

namespace nimbrel::browser {

namespace {

constexpr std::chrono::milliseconds kDefaultTextAdvance{86400000};

}  // namespace

// Escaping matters for "get-webapp": its argument comes from the agent, and a quote or a
// backslash written verbatim would make the browser reject the message and close the channel.
std::string BuildEnvelope(const std::string& action, const std::string& text,
                          const std::string& configDocument) {
    return std::string("{") + "\"formatVersion\": 2," + "\"text\": \"" +
           platform::EscapeJsonString(kEnvelopeTextPrefix + text) + "\"," + "\"action\": \"" +
           platform::EscapeJsonString(action) + "\"," + "\"config\": " + configDocument + "}";
}

std::string DefaultEnvelopeText(std::chrono::system_clock::time_point now) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) +
        kDefaultTextAdvance;
    return std::to_string(static_cast<std::int64_t>(milliseconds.count()));
}

}  // namespace nimbrel::browser
