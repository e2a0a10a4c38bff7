#pragma once

// One holder at a time for a connection that the process keeps: a holder has it to itself until it
// ends its turn, so every reply reaches the thread that waits for it and the descriptor that a
// waiting thread polls is read by nobody else. Waiting for the turn is bounded by the caller's
// deadline like every wait for a peer; a turn lasts long only while that peer does not answer.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nimbrel::port {

class ExclusiveTurn {
  public:
    // True when the caller holds the turn and has to end it; false when the deadline came first.
    bool Begin(std::chrono::steady_clock::time_point deadline);
    void End();

  private:
    std::mutex _mutex;
    std::condition_variable _free;
    bool _busy = false;  // guarded by _mutex
};

}  // namespace nimbrel::port
