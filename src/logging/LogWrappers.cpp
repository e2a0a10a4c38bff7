// The free logging calls that every folder uses; all go to the process-wide Logger.

#include "logging/Logger.h"

namespace nimbrel::logging {

// Asks the process-wide Logger, so the answer follows its active flag, outputs and minimum
// severity as they are at the moment of the call.
bool IsLogged(Severity severity) {
    return TheLogger().IsLogged(severity);
}

// Each severity wrapper queues an ordinary record, never a stop record; outputs left at Default
// are resolved by the writer against the outputs set when the record is written.
void LogTrace(const std::string& source, const std::string& message, std::uint32_t outputs) {
    TheLogger().Log(Severity::Trace, source, message, outputs, kOrdinaryRecord);
}

void LogDebug(const std::string& source, const std::string& message, std::uint32_t outputs) {
    TheLogger().Log(Severity::Debug, source, message, outputs, kOrdinaryRecord);
}

void LogInfo(const std::string& source, const std::string& message, std::uint32_t outputs) {
    TheLogger().Log(Severity::Info, source, message, outputs, kOrdinaryRecord);
}

void LogWarning(const std::string& source, const std::string& message, std::uint32_t outputs) {
    TheLogger().Log(Severity::Warning, source, message, outputs, kOrdinaryRecord);
}

void LogError(const std::string& source, const std::string& message, std::uint32_t outputs) {
    TheLogger().Log(Severity::Error, source, message, outputs, kOrdinaryRecord);
}

void LogOnce(Severity severity, const std::string& source, const std::string& message,
             std::uint64_t prefixLength, std::uint32_t outputs) {
    TheLogger().LogOnce(severity, source, message, prefixLength, outputs);
}

// Two records result, and the second carries the ConfigurationFile bit that makes the writer send
// it to the configuration log path.
void LogConfigurationError(const std::string& source, const std::string& message,
                           std::uint32_t outputs) {
    TheLogger().LogConfigurationError(source, message, outputs);
}

}  // namespace nimbrel::logging
