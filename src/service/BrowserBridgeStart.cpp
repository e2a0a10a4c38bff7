#include "service/BrowserBridgeStart.h"

#include "browser/BrowserNativeMessaging.h"

namespace nimbrel::service {

bool StartBrowserBridge() {
    return browser::InitializeNativeMessaging();
}

}  // namespace nimbrel::service
