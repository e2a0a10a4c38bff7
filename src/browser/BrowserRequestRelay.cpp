#include "browser/BrowserRequestRelay.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <string_view>

#include "browser/BrowserNativeMessaging.h"
#include "logging/Logger.h"
#include "platform/JsonText.h"

namespace nimbrel::browser {

namespace {

constexpr std::size_t kWebAppArgumentCount = 1;

}  // namespace

// The answer is a JSON string that is not decoded: escape sequences reach the agent unchanged.
std::optional<std::string> ForegroundTabUrlFromAnswer(std::string answer) {
    boost::algorithm::trim_if(answer, [](char c) { return c == '"' || c == '\0'; });
    const std::string_view header(kForegroundTabAnswerHeader);
    if (!boost::algorithm::starts_with(answer, header)) {
        return std::nullopt;
    }
    answer.erase(0, header.size());
    platform::ReplaceDelimiterPlaceholders(answer);
    return answer;
}

std::optional<std::string> GetForegroundTabURL() {
    std::optional<std::string> url =
        ForegroundTabUrlFromAnswer(TheBrowserNativeMessaging().GetFgTabUrl());
    if (!url) {
        logging::LogError("GetForegroundTabURL",
                          "Received invalid response for foreground URL from browser extension.");
    }
    return url;
}

std::optional<std::string> GetWebAppPerformance(const std::string& name,
                                                const std::vector<std::string>& arguments) {
    if (arguments.size() != kWebAppArgumentCount) {
        logging::LogError("GetWebAppPerformance", "Expected " +
                                                      std::to_string(kWebAppArgumentCount) +
                                                      " arguments for call <" + name + ">. Got " +
                                                      std::to_string(arguments.size()));
        return std::nullopt;
    }
    return TheBrowserNativeMessaging().GetWebAppPerformance(arguments.front());
}

}  // namespace nimbrel::browser
