#pragma once

// The port's queues start their threads when work needs them, and a thread limit (processes per
// user, address space) can refuse one; the work then waits for a busy thread or for the start to be
// tried again. The platform's queues meet no such refusal and have no interface to report one, so
// a program that wants it in its own log installs a report here; the port itself logs nothing.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace nimbrel::port {

// errorNumber: the refused start's error (EAGAIN under a thread limit).
using ThreadStartRefusalReport = void (*)(const char* queueLabel, int errorNumber);

// The report is called once in the life of the process, for the first refusal of any queue: on the
// thread that met it, or on the installing thread when the refusal came first. It must not wait for
// a queue's work. Null removes the report.
void SetThreadStartRefusalReport(ThreadStartRefusalReport report);

// The once-only bookkeeping behind it; the queues use Instance(), tests make their own.
class ThreadStartRefusals {
  public:
    static ThreadStartRefusals& Instance();

    void Install(ThreadStartRefusalReport report);
    void Refused(const std::string& queueLabel, int errorNumber);

  private:
    struct Refusal {
        std::string queueLabel;
        int errorNumber = 0;
    };

    // Lets every refusal after the reported one return without the mutex.
    std::atomic<bool> _reported{false};
    std::mutex _mutex;
    ThreadStartRefusalReport _report = nullptr;
    std::optional<Refusal> _first;
};

}  // namespace nimbrel::port
