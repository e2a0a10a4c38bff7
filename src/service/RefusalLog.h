#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/RefusalWarnings.h"

namespace nimbrel::service {

// Writes the warnings about refused peers as RefusalWarnings decides, from any thread. A thread of
// its own, started with the first count, writes each summary when its interval ends, so that a
// count is written even when the refusals stop; at the end of the process WritePending writes the
// rest.
class RefusalLog {
  public:
    using Writer = std::function<void(const std::string&)>;

    RefusalLog(RefusalWarnings::Clock::duration interval, std::size_t namedUsers, Writer write);
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;
    // Only for tests: the process's own instance is never destroyed.
    ~RefusalLog();

    void Refused(uid_t user, const std::string& pidText);

    // Writes every count not written yet.
    void WritePending();

  private:
    void WriteAll(const std::vector<std::string>& lines);
    void StartSummaryWriter();
    void RunSummaryWriter() noexcept;

    std::mutex _mutex;
    std::condition_variable _dueChanged;
    RefusalWarnings _warnings;
    Writer _write;
    std::optional<std::thread> _summaryWriter;
    bool _ending = false;
};

}  // namespace nimbrel::service
