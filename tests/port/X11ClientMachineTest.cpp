/*
 * Tests NamesThisMachine. A client machine name counts as this host when it matches
 * case-insensitively, when one name is the other plus a domain, or when it is "localhost" or
 * empty. Names that merely share a prefix, or whose first labels differ, do not count.
 */
#include "X11ClientMachine.h"

#include <gtest/gtest.h>

namespace nimbrel::port {
namespace {

TEST(X11ClientMachineTest, AClientIsLocalWhenItsMachineNamesThisHost) {
    struct Case {
        const char* clientMachine;
        const char* hostName;
        bool local;
    };
    const Case cases[] = {
        {"desk", "desk", true},
        {"DESK", "desk", true},
        {"desk.example.org", "desk", true},
        {"desk", "desk.example.org", true},
        {"localhost", "desk", true},
        {"", "desk", true},
        {"server", "desk", false},
        {"desktop", "desk", false},
        {"desk2.example.org", "desk", false},
        {"deskexample.org", "desk", false},
        {"server.example.org", "desk.example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clientMachine) + " on " + c.hostName);
        EXPECT_EQ(NamesThisMachine(c.clientMachine, c.hostName), c.local);
    }
}

}  // namespace
}  // namespace nimbrel::port
