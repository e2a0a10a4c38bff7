#pragma once

// The exchanges that wait for their turn with the browser extension. Every waiter holds one of the
// threads that serve the agent's connections, and a browser that stops reading makes each turn
// last the whole answer wait: without a bound, browser requests would take every thread.

#include <cstddef>
#include <mutex>

namespace nimbrel::browser {

struct Admission {
    bool admitted = false;
    // The first refusal since the line was last empty: one warning per burst.
    bool firstRefusal = false;
};

class WaitingLine {
  public:
    explicit WaitingLine(std::size_t places) : _places(places) {}
    WaitingLine(const WaitingLine&) = delete;
    WaitingLine& operator=(const WaitingLine&) = delete;

    // A place while fewer than `places` wait; an admitted caller calls Leave once it is its turn.
    Admission Join();
    void Leave();

  private:
    std::mutex _mutex;
    const std::size_t _places;
    std::size_t _waiting = 0;
    bool _refusing = false;
};

}  // namespace nimbrel::browser
