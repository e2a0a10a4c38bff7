#pragma once

namespace nimbrel::service {

// Starts the native-messaging bridge to the browser extension; false when it cannot run.
bool StartBrowserBridge();

}  // namespace nimbrel::service
