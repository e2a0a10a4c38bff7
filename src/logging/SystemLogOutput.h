#pragma once

// The system's unified log as a log output, written on the caller's thread.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct os_log_s;

namespace nimbrel::logging {

enum class Severity : std::int32_t;

// The unified log's type (OS_LOG_TYPE_...) for a severity.
std::uint8_t SystemLogTypeFor(Severity severity);

class SystemLogOutput {
  public:
    // The category is asked for once, when the first entry creates the handle.
    void Write(Severity severity, const std::string& source, const std::string& message,
               const std::function<std::string()>& category);

  private:
    std::once_flag _created;
    os_log_s* _handle = nullptr;
};

}  // namespace nimbrel::logging
