#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::service {

// Which refusals of peers are written one by one and which are only counted, so that another user
// who keeps connecting cannot push the rest of the log out of its files. The first refusal of a
// user is written at once; further refusals of that user within the interval are counted and
// written as one summary when the interval ends, and so on while refusals go on. A user who was
// quiet for a whole interval is written at once again. At most `namedUsers` users are followed one
// by one; the refusals of any further user are counted together. Not thread-safe: the caller
// serialises.
class RefusalWarnings {
  public:
    using Clock = std::chrono::steady_clock;

    RefusalWarnings(Clock::duration interval, std::size_t namedUsers);

    // The lines to write now for a refusal of `user` (process id as text) at `now`: the refusal
    // itself when it is the user's first, and any summaries that have fallen due.
    std::vector<std::string> Refuse(uid_t user, const std::string& pidText, Clock::time_point now);

    // The summaries of the counts whose interval has ended by `now`.
    std::vector<std::string> TakeDue(Clock::time_point now);

    // The summaries of every count, due or not: the process ends.
    std::vector<std::string> TakeAll();

    // When the first count falls due; none while nothing is counted.
    std::optional<Clock::time_point> NextDue() const;

  private:
    struct Tally {
        Clock::time_point intervalEnd;
        std::uint64_t count = 0;
        std::string lastPidText;
    };

    std::string UserSummary(uid_t user, const Tally& tally) const;
    std::string OthersSummary() const;

    Clock::duration _interval;
    std::string _intervalText;
    std::size_t _namedUsers;
    std::map<uid_t, Tally> _users;
    // The users beyond the named ones.
    Tally _others;
};

}  // namespace nimbrel::service
