#include "browser/OncePerInterval.h"

#include <gtest/gtest.h>

#include <chrono>

namespace nimbrel::browser {
namespace {

TEST(OncePerIntervalTest, PassesFirstThenOncePerIntervalFromTheLastPass) {
    using std::chrono::seconds;
    struct Case {
        seconds at;
        bool passes;
    };
    const Case cases[] = {
        {seconds(0), true},    {seconds(0), false},   {seconds(59), false}, {seconds(60), true},
        {seconds(100), false}, {seconds(119), false}, {seconds(500), true}, {seconds(501), false},
    };
    const OncePerInterval::Clock::time_point start{seconds(1000)};
    OncePerInterval gate(seconds(60));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.count());
        EXPECT_EQ(gate.Pass(start + c.at), c.passes);
    }
}

}  // namespace
}  // namespace nimbrel::browser
