#include "port/DispatchThreadReport.h"

namespace nimbrel::port {

ThreadStartRefusals& ThreadStartRefusals::Instance() {
    static ThreadStartRefusals& refusals = *new ThreadStartRefusals();
    return refusals;
}

void ThreadStartRefusals::Install(ThreadStartRefusalReport report) {
    Refusal first;
    {
        std::lock_guard lock(_mutex);
        _report = report;
        if (report == nullptr || !_first || _reported.load()) {
            return;
        }
        _reported = true;
        first = *_first;
    }
    report(first.queueLabel.c_str(), first.errorNumber);
}

void ThreadStartRefusals::Refused(const std::string& queueLabel, int errorNumber) {
    if (_reported.load()) {
        return;
    }
    ThreadStartRefusalReport report = nullptr;
    Refusal first;
    {
        std::lock_guard lock(_mutex);
        if (_reported.load()) {
            return;
        }
        if (!_first) {
            _first = Refusal{queueLabel, errorNumber};
        }
        if (_report == nullptr) {
            return;
        }
        _reported = true;
        report = _report;
        first = *_first;
    }
    report(first.queueLabel.c_str(), first.errorNumber);
}

void SetThreadStartRefusalReport(ThreadStartRefusalReport report) {
    ThreadStartRefusals::Instance().Install(report);
}

}  // namespace nimbrel::port
