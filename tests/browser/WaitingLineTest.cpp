#include "browser/WaitingLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel::browser {
namespace {

// One burst of refusals lasts until the line has emptied: a place that frees up in between lets
// one more waiter in but starts no new burst.
TEST(WaitingLineTest, AFullLineRefusesAndWarnsOncePerBurst) {
    enum Step { Join, Leave };
    struct Case {
        Step step;
        bool admitted;
        bool firstRefusal;
    };
    const Case steps[] = {
        {Join, true, false},   {Join, true, false}, {Join, false, true},  {Join, false, false},
        {Leave, false, false}, {Join, true, false}, {Join, false, false}, {Leave, false, false},
        {Leave, false, false}, {Join, true, false}, {Join, true, false},  {Join, false, true},
    };
    WaitingLine line(2);
    int index = 0;
    for (const Case& c : steps) {
        SCOPED_TRACE(index++);
        if (c.step == Leave) {
            line.Leave();
            continue;
        }
        const Admission admission = line.Join();
        EXPECT_EQ(admission.admitted, c.admitted);
        EXPECT_EQ(admission.firstRefusal, c.firstRefusal);
    }
}

}  // namespace
}  // namespace nimbrel::browser
