#include "browser/BrowserNativeMessaging.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "browser/InboundFrames.h"
#include "logging/Logger.h"

namespace nimbrel::browser {

namespace {

constexpr const char* kErrorSource = "BrowserMessagingHost";

}  // namespace

void BrowserNativeMessaging::ReceiveMessages() {
    for (;;) {
        InboundFrame frame = ReadInboundFrame(_descriptors.input, kInboundByteLimit);
        switch (frame.event) {
            case InboundEvent::Message:
                // A refusal drops the message: the queue is full of texts nobody asked for.
                _inbound.Push(std::move(frame.text));
                break;
            case InboundEvent::Discarded:
                logging::LogError(kErrorSource,
                                  "Discarded a message of " + std::to_string(frame.length) +
                                      " bytes: more than the " + std::to_string(kInboundByteLimit) +
                                      " bytes accepted.");
                break;
            case InboundEvent::EndOfInput:
                logging::LogDebug("ReceiveLoop", "Native messaging host shutting down on request.");
                return;
            case InboundEvent::HeaderFailed:
                logging::LogError(kErrorSource, "Reading the response header failed");
                return;
            case InboundEvent::ZeroLength:
                return;
            case InboundEvent::ContentFailed:
                logging::LogError(kErrorSource, "Reading the response content failed");
                return;
        }
    }
}

void BrowserNativeMessaging::ReceiveLoop() {
    try {
        ReceiveMessages();
    } catch (const std::exception& exception) {
        logging::LogError(kErrorSource,
                          std::string("Receiving messages failed: ") + exception.what());
    }
    // Never released: exit() destroys the static state of the libraries that reading the
    // configuration uses, so no exchange may start reading it from here on.
    _sendMutex.lock();
    logging::TheLogger().Shutdown();
    // The service's SIGTERM handling removes the socket file; without it the default action ends
    // the process all the same.
    if (raise(SIGTERM) != 0) {
        std::exit(errno);
    }
}

}  // namespace nimbrel::browser
