#pragma once

namespace nimbrel::service {

// Has the dispatch port report, in the helper's log, the first thread start that the system
// refused (a thread limit); the port itself cannot log.
void InstallThreadStartReport();

}  // namespace nimbrel::service
