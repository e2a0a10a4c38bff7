#pragma once

// The reason, in the platform's words, why the last workspace or Accessibility call on this thread
// failed or found nothing; NBWorkspaceCopyLastFailureReason hands it up. Each of those calls clears
// it first and sets it where it fails.

#include <string>

namespace nimbrel::port {

void ClearDesktopFailureReason();
void SetDesktopFailureReason(std::string reason);

}  // namespace nimbrel::port
