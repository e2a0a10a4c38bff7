#include "service/BrowserBridgeStart.h"

namespace nimbrel::service {

// The browser bridge is not part of this build yet: a helper started by a browser refuses to run
// rather than listen without its bridge.
bool StartBrowserBridge() { return false; }

}  // namespace nimbrel::service
