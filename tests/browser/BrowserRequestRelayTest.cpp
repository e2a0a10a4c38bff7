#include "browser/BrowserRequestRelay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/LogCapture.h"

namespace nimbrel::browser {
namespace {

using ::testing::ElementsAre;

TEST(BrowserRequestRelayTest, TabUrlAnswerHeaderAndPlaceholders) {
    struct Case {
        std::string answer;
        std::optional<std::string> url;
    };
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"\"2;2|4,https://example.test/a?b=c\"" + nul, "https://example.test/a?b=c"},
        {"\"2;2|4,https://e.test/x#NB_DELIMITER_C#y#NB_DELIMITER_P#z#NB_DELIMITER_S#w\"" + nul,
         "https://e.test/x,y|z;w"},
        {"\"2;2|4,\"" + nul, ""},
        {"2;2|4,", ""},
        {"\"\"" + nul + "\"2;2|4,u\"" + nul + nul, "u"},
        {"\"2;2|4,https://e.test/q\"\"\"" + nul, "https://e.test/q"},
        {"\"2;2|4,https:\\/\\/e.test\\/\"" + nul, "https:\\/\\/e.test\\/"},
        {"\"2;2|5,https://e.test/\"" + nul, std::nullopt},
        {" \"2;2|4,https://e.test/\"" + nul, std::nullopt},
        {"\"2;2|\"" + nul, std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(ForegroundTabUrlFromAnswer(c.answer), c.url);
    }
}

TEST(BrowserRequestRelayTest, WithoutARunningChannelTheTabUrlFailsAndWebAppDataIsEmpty) {
    testing::LogCapture log;
    EXPECT_EQ(GetForegroundTabURL(), std::nullopt);
    EXPECT_EQ(GetWebAppPerformance("get-webapp", {"interval"}), "");
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("ERROR,GetForegroundTabURL,Received invalid response for foreground "
                            "URL from browser extension."));
}

TEST(BrowserRequestRelayTest, WebAppDataNeedsExactlyOneArgument) {
    testing::LogCapture log;
    EXPECT_EQ(GetWebAppPerformance("get-webapp", {}), std::nullopt);
    EXPECT_EQ(GetWebAppPerformance("get-webapp", {"a", "b"}), std::nullopt);
    EXPECT_THAT(log.NewMessages(),
                ElementsAre("ERROR,GetWebAppPerformance,Expected 1 arguments for call "
                            "<get-webapp>. Got 0",
                            "ERROR,GetWebAppPerformance,Expected 1 arguments for call "
                            "<get-webapp>. Got 2"));
}

}  // namespace
}  // namespace nimbrel::browser
