// A costly answer asked once for the same question while it is fresh, also by callers at once.

#include "RememberedAnswer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Remembered = nimbrel::port::RememberedAnswer<std::string, int>;
using Clock = Remembered::Clock;

TEST(RememberedAnswerTest, AnAnswerServesTheSameQuestionWhileFresh) {
    Remembered remembered(std::chrono::seconds(1));
    // The clock handed to Get returns this frozen instant, which moves only by each step's offset,
    // so freshness never depends on real time.
    Clock::time_point now = Clock::now();
    int asked = 0;
    // Each ask returns the running count, so a number that repeats shows that the remembered
    // answer was served.
    auto get = [&](const std::string& question) {
        return remembered.Get(
            question, [&] { return ++asked; }, [&] { return now; });
    };
    struct Step {
        const char* label;
        std::chrono::milliseconds later;
        std::string question;
        int answer;
    };
    // Offsets add up: at 0, 0 and 999 ms answer 1 is still fresh; 1 ms more makes it 1000 ms old
    // and asks again, giving 2. Asking b gives 3, and then a gives 4, so only the last question's
    // answer is kept.
    const Step steps[] = {
        {"the first question", std::chrono::milliseconds(0), "a", 1},
        {"the same question at once", std::chrono::milliseconds(0), "a", 1},
        {"the same question just before the end", std::chrono::milliseconds(999), "a", 1},
        {"the same question once the answer aged", std::chrono::milliseconds(1), "a", 2},
        {"another question", std::chrono::milliseconds(0), "b", 3},
        {"the first question again, the other's answer kept instead", std::chrono::milliseconds(0),
         "a", 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        now += step.later;
        EXPECT_EQ(get(step.question), step.answer);
    }
    // Forget drops the fresh answer, so the next Get asks even though the lifetime has not run
    // out.
    remembered.Forget();
    EXPECT_EQ(get("a"), 5) << "after Forget";
}

TEST(RememberedAnswerTest, CallersAtOnceWaitForTheOneWhoAsks) {
    Remembered remembered(std::chrono::seconds(60));
    std::atomic<int> asked = 0;
    // Counts the callers that have started; the asker holds its question open until all eight
    // have, or until five seconds pass.
    std::atomic<int> coming = 0;
    std::vector<std::thread> callers;
    std::vector<int> answers(8);
    for (int& answer : answers) {
        callers.emplace_back([&] {
            ++coming;
            answer = remembered.Get("q", [&] {
                // The others are on their way into Get meanwhile.
                auto deadline = Clock::now() + std::chrono::seconds(5);
                while (coming < 8 && Clock::now() < deadline) {
                    std::this_thread::yield();
                }
                return ++asked;
            });
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    // One ask and eight ones mean that the callers who came during the question waited and shared
    // its answer.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answers, std::vector<int>(8, 1));
}

}  // namespace
