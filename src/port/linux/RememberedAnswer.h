#pragma once

// An answer that is costly to get (a connection to a display that may not answer for a second, a
// reading of the login manager's files), remembered for a short time for the same question, so
// that the several checks of one request, or a burst of requests, ask once. One caller asks at a
// time; callers that come meanwhile wait for its answer instead of asking again.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace nimbrel::port {

template <typename Question, typename Answer>
class RememberedAnswer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit RememberedAnswer(Clock::duration period) : _period(period) {}

    Answer Get(const Question& question, const std::function<Answer()>& ask,
               const std::function<Clock::time_point()>& now = Clock::now) {
        std::lock_guard lock(_mutex);
        if (_answer && _question == question && now() - _askedAt < _period) {
            return *_answer;
        }
        _answer = ask();
        _question = question;
        _askedAt = now();
        return *_answer;
    }

    void Forget() {
        std::lock_guard lock(_mutex);
        _answer.reset();
    }

  private:
    const Clock::duration _period;
    std::mutex _mutex;
    std::optional<Question> _question;  // guarded by _mutex, like the two below
    std::optional<Answer> _answer;
    Clock::time_point _askedAt;
};

}  // namespace nimbrel::port
