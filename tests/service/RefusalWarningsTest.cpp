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
    uid_t user = 0;
    const char* pid = "";
    std::vector<std::string> lines = {};
};

struct Scenario {
    const char* name;
    std::vector<Event> events;
};

std::vector<std::string> Apply(RefusalWarnings& warnings, const Event& event) {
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

TEST(RefusalWarningsTest, FirstRefusalAtOnceTheRestAsOneSummaryPerInterval) {
    const std::string full = "Refused a connection from user ";
    const Scenario scenarios[] = {
        {"counted until the interval ends",
         {{Step::Refuse, 0, 1001, "11", {full + "1001 (PID 11)"}},
          {Step::Refuse, 1, 1001, "12"},
          {Step::Refuse, 2, 1001, "13"},
          {Step::TakeDue, 59},
          {Step::TakeDue,
           60,
           0,
           "",
           {"Refused 2 more connections from user 1001 within 60 s (last PID 13)"}},
          {Step::TakeAll, 61}}},
        {"a quiet interval makes the next refusal a first one again",
         {{Step::Refuse, 0, 1001, "11", {full + "1001 (PID 11)"}},
          {Step::Refuse, 30, 1001, "12"},
          {Step::TakeDue,
           60,
           0,
           "",
           {"Refused 1 more connection from user 1001 within 60 s (PID 12)"}},
          {Step::TakeDue, 120},
          {Step::Refuse, 121, 1001, "14", {full + "1001 (PID 14)"}}}},
        {"a flood that goes on gets one summary per interval",
         {{Step::Refuse, 0, 1001, "11", {full + "1001 (PID 11)"}},
          {Step::Refuse, 30, 1001, "12"},
          {Step::TakeDue,
           60,
           0,
           "",
           {"Refused 1 more connection from user 1001 within 60 s (PID 12)"}},
          {Step::Refuse, 90, 1001, "13"},
          {Step::Refuse, 100, 1001, "14"},
          {Step::TakeDue, 119},
          {Step::TakeDue,
           120,
           0,
           "",
           {"Refused 2 more connections from user 1001 within 60 s (last PID 14)"}}}},
        {"a refusal after the due time brings the summary along",
         {{Step::Refuse, 0, 1001, "11", {full + "1001 (PID 11)"}},
          {Step::Refuse, 10, 1001, "12"},
          {Step::Refuse,
           70,
           1001,
           "13",
           {"Refused 1 more connection from user 1001 within 60 s (PID 12)"}},
          {Step::TakeAll,
           71,
           0,
           "",
           {"Refused 1 more connection from user 1001 within 60 s (PID 13)"}}}},
        {"users are counted apart",
         {{Step::Refuse, 0, 1001, "11", {full + "1001 (PID 11)"}},
          {Step::Refuse, 1, 1002, "21", {full + "1002 (PID 21)"}},
          {Step::Refuse, 2, 1001, "12"},
          {Step::Refuse, 3, 1002, "22"},
          {Step::Refuse, 4, 1002, "23"},
          {Step::TakeAll,
           5,
           0,
           "",
           {"Refused 1 more connection from user 1001 within 60 s (PID 12)",
            "Refused 2 more connections from user 1002 within 60 s (last PID 23)"}}}},
        {"users beyond the named ones are counted together, and named once a place is free",
         {{Step::Refuse, 0, 1001, "11", {full + "1001 (PID 11)"}},
          {Step::Refuse, 0, 1002, "21", {full + "1002 (PID 21)"}},
          {Step::Refuse, 1, 1003, "31"},
          {Step::Refuse, 2, 1004, "41"},
          {Step::TakeDue, 60},
          {Step::TakeDue,
           61,
           0,
           "",
           {"Refused 2 connections from further users within 60 s (at most 2 users are named at "
            "a time)"}},
          {Step::Refuse, 62, 1003, "32", {full + "1003 (PID 32)"}}}},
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
