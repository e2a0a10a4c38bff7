#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/RequestProtocol.h"

namespace nimbrel::service {
namespace {

struct ParseCase {
    std::string text;
    bool parses;
    std::int32_t version;
    std::string name;
    std::vector<std::string> arguments;
};

TEST(ParseCommandStringTest, SplitsTrimsAndConvertsLikeTheAgentExpects) {
    const std::string nulPadded = std::string("1,get-parent-pid") + std::string(240, '\0');
    const std::vector<ParseCase> cases = {
        {"1,get-parent-pid", true, 1, "get-parent-pid", {}},
        {nulPadded, true, 1, "get-parent-pid", {}},
        {"1,get-parent-pid\n\r\t\v\f \0", true, 1, "get-parent-pid", {}},
        {"1, get-parent-pid", true, 1, " get-parent-pid", {}},
        {"1,,get-parent-pid", true, 1, "", {"get-parent-pid"}},
        {"1,get-webapp,a,,b,", true, 1, "get-webapp", {"a", "", "b", ""}},
        {std::string("1,a\0b,c", 7), true, 1, std::string("a\0b", 3), {"c"}},
        {"1,name,\xc3\xa9\xff ", true, 1, "name", {"\xc3\xa9\xff"}},
        {"01,x", true, 1, "x", {}},
        {" 1,x", true, 1, "x", {}},
        {"1abc,x", true, 1, "x", {}},
        {"-7,x", true, -7, "x", {}},
        {"2147483647,x", true, 2147483647, "x", {}},
        {"2147483648,x", false, 0, "", {}},
        {"x,quit", false, 0, "", {}},
        {",quit", false, 0, "", {}},
        {"quit", false, 0, "", {}},
        {"", false, 0, "", {}},
        {std::string(256, '\0'), false, 0, "", {}},
    };
    for (const ParseCase& testCase : cases) {
        SCOPED_TRACE(testCase.text.substr(0, 40));
        std::string text = testCase.text;
        std::optional<Command> command = ParseCommandString(text);
        ASSERT_EQ(command.has_value(), testCase.parses);
        if (command) {
            EXPECT_EQ(command->Version, testCase.version);
            EXPECT_EQ(command->Name, testCase.name);
            EXPECT_EQ(command->Arguments, testCase.arguments);
        }
    }
}

TEST(ParseCommandStringTest, TrimsOnlyTheEndOfTheTextInPlace) {
    std::string text = " 1,x \n\0\0";
    ParseCommandString(text);
    EXPECT_EQ(text, " 1,x");
}

TEST(FormatAnswerTest, JoinsValuesAndReplacesTheirCommas) {
    Command command{1, "get-fgapp", {}};
    EXPECT_EQ(FormatAnswer(command, {"Browser", "42", "News, Weather"}),
              "1,get-fgapp,Browser,42,News###NB_DELIMITER### Weather");
    EXPECT_EQ(FormatAnswer(command, {"x,y,z"}),
              "1,get-fgapp,x###NB_DELIMITER###y###NB_DELIMITER###z");
    EXPECT_EQ(FormatAnswer(command, {"a###NB_DELIMITER###b", std::string("\n\0\"", 3)}),
              std::string("1,get-fgapp,a###NB_DELIMITER###b,\n\0\"", 36));
    EXPECT_EQ(FormatAnswer(command, {}), "1,get-fgapp,");
    EXPECT_EQ(FormatAnswer(command, {""}), "1,get-fgapp,");
}

}  // namespace
}  // namespace nimbrel::service
