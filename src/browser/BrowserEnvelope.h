#pragma once

// The one-line JSON message that carries a request and the current configuration to the browser
// extension.

#include <chrono>
#include <string>

namespace nimbrel::browser {

inline constexpr const char* kEnvelopeTextPrefix = "send ";

// {"formatVersion": 2,"text": "send <text>","action": "<action>","config": <configDocument>}.
// The text and the action are JSON-escaped; configDocument is inserted as it is.
std::string BuildEnvelope(const std::string& action, const std::string& text,
                          const std::string& configDocument);

// The text sent when a request has none: the time in milliseconds since 1970, one day ahead.
std::string DefaultEnvelopeText(std::chrono::system_clock::time_point now);

}  // namespace nimbrel::browser
