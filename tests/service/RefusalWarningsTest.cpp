#include "service/RefusalWarnings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace nimbrel::service {
namespace {

using Clock = RefusalWarnings::Clock;
using std::chrono::seconds;

const Clock::time_point kStart{seconds(1000)};

enum class Step { Refuse, TakeDue, TakeAll };

struct Event {
    Step step;
    int atSecond;
    uid_t user;
    std::string pid;
    std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

Event Refuse(int atSecond, uid_t user, const std::string& pid, Lines lines = {}) {
    return {Step::Refuse, atSecond, user, pid, std::move(lines)};
}

Event TakeDue(int atSecond, Lines lines = {}) {
    return {Step::TakeDue, atSecond, 0, "", std::move(lines)};
}

Event TakeAll(Lines lines) {
    return {Step::TakeAll, 0, 0, "", std::move(lines)};
}

std::string First(uid_t user, const std::string& pid) {
    return "Refused a connection from user " + std::to_string(user) + " (PID " + pid + ")";
}

struct Scenario {
    const char* name;
    std::vector<Event> events;
};

Lines Apply(RefusalWarnings& warnings, const Event& event) {
    const Clock::time_point now = kStart + seconds(event.atSecond);
    switch (event.step) {
        case Step::Refuse:
            return warnings.Refuse(event.user, event.pid, now);
        case Step::TakeDue:
            return warnings.TakeDue(now);
        case Step::TakeAll:
            return warnings.TakeAll();
    }
    return {};
}

// Two named users at a time, a minute per interval.
TEST(RefusalWarningsTest, FirstRefusalAtOnceTheRestAsOneSummaryPerInterval) {
    const std::string one1001 = "Refused 1 more connection from user 1001 within 60 s (PID ";
    const Scenario scenarios[] = {
        {"counted until the interval ends",
         {Refuse(0, 1001, "11", {First(1001, "11")}), Refuse(1, 1001, "12"), Refuse(2, 1001, "13"),
          TakeDue(59),
          TakeDue(60, {"Refused 2 more connections from user 1001 within 60 s (last PID 13)"}),
          TakeAll({})}},
        {"a quiet interval makes the next refusal a first one again",
         {Refuse(0, 1001, "11", {First(1001, "11")}), Refuse(30, 1001, "12"),
          TakeDue(60, {one1001 + "12)"}), TakeDue(120),
          Refuse(121, 1001, "14", {First(1001, "14")})}},
        {"a flood that goes on gets one summary per interval",
         {Refuse(0, 1001, "11", {First(1001, "11")}), Refuse(30, 1001, "12"),
          TakeDue(60, {one1001 + "12)"}), Refuse(90, 1001, "13"), Refuse(100, 1001, "14"),
          TakeDue(119),
          TakeDue(120, {"Refused 2 more connections from user 1001 within 60 s (last PID 14)"})}},
        {"a refusal after the due time brings the summary along",
         {Refuse(0, 1001, "11", {First(1001, "11")}), Refuse(10, 1001, "12"),
          Refuse(70, 1001, "13", {one1001 + "12)"}), TakeAll({one1001 + "13)"})}},
        {"users are counted apart",
         {Refuse(0, 1001, "11", {First(1001, "11")}), Refuse(1, 1002, "21", {First(1002, "21")}),
          Refuse(2, 1001, "12"), Refuse(3, 1002, "22"), Refuse(4, 1002, "23"),
          TakeAll({one1001 + "12)",
                   "Refused 2 more connections from user 1002 within 60 s (last PID 23)"})}},
        {"users beyond the named ones are counted together, and named once a place is free",
         {Refuse(0, 1001, "11", {First(1001, "11")}), Refuse(0, 1002, "21", {First(1002, "21")}),
          Refuse(1, 1003, "31"), Refuse(2, 1004, "41"), TakeDue(60),
          TakeDue(61, {"Refused 2 connections from further users within 60 s (at most 2 users "
                       "are named at a time)"}),
          Refuse(62, 1003, "32", {First(1003, "32")})}},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        RefusalWarnings warnings(seconds(60), 2);
        for (const Event& event : scenario.events) {
            SCOPED_TRACE(event.atSecond);
            EXPECT_EQ(Apply(warnings, event), event.lines);
        }
    }
}

TEST(RefusalWarningsTest, NextDueIsTheFirstIntervalEndWithACount) {
    RefusalWarnings warnings(seconds(60), 2);
    EXPECT_EQ(warnings.NextDue(), std::nullopt);
    warnings.Refuse(1001, "11", kStart);
    EXPECT_EQ(warnings.NextDue(), std::nullopt) << "the first refusal is written, not counted";
    warnings.Refuse(1002, "21", kStart + seconds(10));
    warnings.Refuse(1002, "22", kStart + seconds(20));
    EXPECT_EQ(warnings.NextDue(), kStart + seconds(70));
    warnings.Refuse(1001, "12", kStart + seconds(30));
    EXPECT_EQ(warnings.NextDue(), kStart + seconds(60));
    warnings.TakeAll();
    EXPECT_EQ(warnings.NextDue(), std::nullopt);
}

// However refusals and summaries interleave, every refusal is in exactly one line.
TEST(RefusalWarningsTest, CountsAddUp) {
    const boost::regex full(R"(Refused a connection from user (\d+) \(PID \d+\))");
    const boost::regex summary(
        R"(Refused (\d+) more connections? from user (\d+) within 60 s \((last )?PID \d+\))");
    const boost::regex others(R"(Refused (\d+) connections? from further users within .*)");
    std::mt19937 random(20240611);
    RefusalWarnings warnings(seconds(60), 3);
    std::map<uid_t, std::uint64_t> refused;
    std::map<uid_t, std::uint64_t> written;
    std::uint64_t writtenForOthers = 0;
    auto account = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            boost::smatch match;
            if (boost::regex_match(line, match, full)) {
                ++written[static_cast<uid_t>(std::stoul(match[1]))];
            } else if (boost::regex_match(line, match, summary)) {
                written[static_cast<uid_t>(std::stoul(match[2]))] += std::stoull(match[1]);
            } else if (boost::regex_match(line, match, others)) {
                writtenForOthers += std::stoull(match[1]);
            } else {
                ADD_FAILURE() << "unexpected line: " << line;
            }
        }
    };
    Clock::time_point now = kStart;
    for (int i = 0; i < 20000; ++i) {
        now += std::chrono::milliseconds(random() % 200 == 0 ? 70000 : random() % 50);
        if (random() % 100 == 0) {
            account(warnings.TakeDue(now));
        }
        const uid_t user = 1000 + random() % 5;
        ++refused[user];
        account(warnings.Refuse(user, std::to_string(i), now));
    }
    account(warnings.TakeAll());
    std::uint64_t missing = 0;
    for (const auto& [user, count] : refused) {
        EXPECT_LE(written[user], count) << user;
        missing += count - written[user];
    }
    EXPECT_EQ(missing, writtenForOthers);
    EXPECT_GT(writtenForOthers, 0u) << "the sequence reaches beyond the named users";
}

}  // namespace
}  // namespace nimbrel::service
