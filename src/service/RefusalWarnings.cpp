/*
 * Decides for each refusal whether a line is written now or only counted, and builds the summary
 * texts. Refuse first collects whatever has fallen due. It then counts the refusal for a known
 * user, adds a new named user whose line is written at once, or adds to the shared count of
 * further users. TakeDue and TakeAll turn counts into lines and clear them, and NextDue tells the
 * caller when TakeDue is next needed.
 */
#include "service/RefusalWarnings.h"

#include <algorithm>

namespace nimbrel::service {

namespace {

// "1 more connection", "2 more connections".
std::string Counted(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Whole seconds print as seconds, anything else as truncated milliseconds: 10 s gives "10 s", 1500
// ms gives "1500 ms", 1500 us gives "1 ms".
std::string DurationText(RefusalWarnings::Clock::duration duration) {
    using std::chrono::duration_cast;
    if (duration % std::chrono::seconds(1) == RefusalWarnings::Clock::duration::zero()) {
        return std::to_string(duration_cast<std::chrono::seconds>(duration).count()) + " s";
    }
    return std::to_string(duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

}  // namespace

RefusalWarnings::RefusalWarnings(Clock::duration interval, std::size_t namedUsers)
    : _interval(interval), _intervalText(DurationText(interval)), _namedUsers(namedUsers) {}

std::vector<std::string> RefusalWarnings::Refuse(uid_t user, const std::string& pidText,
                                                 Clock::time_point now) {
    // Due summaries come first, so they go before this refusal's own line.
    std::vector<std::string> lines = TakeDue(now);
    if (auto found = _users.find(user); found != _users.end()) {
        ++found->second.count;
        found->second.lastPidText = pidText;
        return lines;
    }
    if (_users.size() < _namedUsers) {
        // Count 0: this first refusal is the line written now, and only later refusals before now
        // + interval are counted.
        _users.emplace(user, Tally{now + _interval, 0, {}});
        lines.push_back("Refused a connection from user " + std::to_string(user) + " (PID " +
                        pidText + ")");
        return lines;
    }
    // The shared interval starts with the first refusal counted after the last summary, not at a
    // fixed tick.
    if (_others.count == 0) {
        _others.intervalEnd = now + _interval;
    }
    ++_others.count;
    return lines;
}

// A user whose interval ended with refusals counted gets the summary and a new interval; one whose
// interval ended quietly is forgotten, so that the next refusal is written at once.
std::vector<std::string> RefusalWarnings::TakeDue(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto user = _users.begin(); user != _users.end();) {
        Tally& tally = user->second;
        if (tally.intervalEnd > now) {
            ++user;
        } else if (tally.count == 0) {
            user = _users.erase(user);
        } else {
            lines.push_back(UserSummary(user->first, tally));
            tally.count = 0;
            tally.intervalEnd = now + _interval;
            ++user;
        }
    }
    if (_others.count > 0 && _others.intervalEnd <= now) {
        lines.push_back(OthersSummary());
        _others.count = 0;
    }
    return lines;
}

std::vector<std::string> RefusalWarnings::TakeAll() {
    std::vector<std::string> lines;
    // Intervals and named users are kept and only counts are cleared, so a second call yields
    // nothing new.
    for (auto& [user, tally] : _users) {
        if (tally.count > 0) {
            lines.push_back(UserSummary(user, tally));
            tally.count = 0;
        }
    }
    if (_others.count > 0) {
        lines.push_back(OthersSummary());
        _others.count = 0;
    }
    return lines;
}

// Tallies with count 0 are skipped, so the ended interval of a quiet named user wakes no caller;
// the next TakeDue erases it.
std::optional<RefusalWarnings::Clock::time_point> RefusalWarnings::NextDue() const {
    std::optional<Clock::time_point> next;
    auto consider = [&next](const Tally& tally) {
        if (tally.count > 0) {
            next = next ? std::min(*next, tally.intervalEnd) : tally.intervalEnd;
        }
    };
    for (const auto& [user, tally] : _users) {
        consider(tally);
    }
    consider(_others);
    return next;
}

std::string RefusalWarnings::UserSummary(uid_t user, const Tally& tally) const {
    return "Refused " + Counted(tally.count, "more connection") + " from user " +
           std::to_string(user) + " within " + _intervalText + " (" +
           (tally.count == 1 ? "PID " : "last PID ") + tally.lastPidText + ")";
}

std::string RefusalWarnings::OthersSummary() const {
    return "Refused " + Counted(_others.count, "connection") + " from further users within " +
           _intervalText + " (at most " + std::to_string(_namedUsers) +
           " users are named at a time)";
}

}  // namespace nimbrel::service
