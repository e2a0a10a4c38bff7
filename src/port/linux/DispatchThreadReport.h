#pragma once

// The port's queues start their threads when work needs them, and a thread limit (processes per
// user, address space) can refuse one; the work then waits for a busy thread or for the start to be
// tried again. The first refusal in the life of the process is worth a line in the system log, as
// the platform's own library reports its faults there; later ones would only repeat it.

#include <atomic>
#include <string>

namespace nimbrel::port {

// errorNumber: the refused start's error (EAGAIN under a thread limit).
using ThreadStartRefusalReport = void (*)(const char* queueLabel, int errorNumber);

// Writes the report to the system log through os_log (syslog on this platform).
void ReportThreadStartRefusalToSystemLog(const char* queueLabel, int errorNumber);

// Reports the first refusal it is told of, on the thread that met it, and none after it.
class ThreadStartRefusals {
  public:
    // The process's own, which reports to the system log; tests make their own.
    static ThreadStartRefusals& Instance();

    explicit ThreadStartRefusals(ThreadStartRefusalReport report) : _report(report) {}

    void Refused(const std::string& queueLabel, int errorNumber);

  private:
    const ThreadStartRefusalReport _report;
    std::atomic<bool> _reported{false};
};

}  // namespace nimbrel::port
