#include "browserconfig/PatternCompiler.h"

#include <string_view>

namespace nimbrel::browserconfig {

namespace {

bool IsQuantifierEnd(char c) {
    return c == '*' || c == '+' || c == '?' || c == '}';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::size_t SkipSpaces(std::string_view text, std::size_t i) {
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    return i;
}

// What the parser does after a possessive quantifier: it skips comment groups (and, with free
// spacing, white space) and loops for ever once a comment is followed by an ordinary character.
bool ParserLoopsAfter(std::string_view rest) {
    std::size_t i = SkipSpaces(rest, 0);
    bool afterComment = false;
    while (rest.substr(i, 3) == "(?#") {
        const std::size_t close = rest.find(')', i + 3);
        if (close == std::string_view::npos) {
            return false;
        }
        i = close + 1;
        afterComment = true;
        if (i < rest.size() && IsSpace(rest[i])) {
            return true;
        }
    }
    return afterComment && i < rest.size() &&
           std::string_view("*+?{(").find(rest[i]) == std::string_view::npos;
}

}  // namespace

bool HasPossessiveBeforeComment(const std::string& pattern) {
    const std::string_view text(pattern);
    bool afterQuantifier = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            afterQuantifier = false;
            continue;
        }
        if (c == '+' && afterQuantifier && ParserLoopsAfter(text.substr(i + 1))) {
            return true;
        }
        afterQuantifier = IsQuantifierEnd(c);
    }
    return false;
}

// Every compile error of the library, not only a narrow "syntax" one, is a regex_error: catching it
// whole keeps a pathological pattern from unwinding through the browser exchange.
std::shared_ptr<const boost::regex> CompilePattern(const std::string& pattern,
                                                   boost::regex::flag_type flags) {
    if (HasPossessiveBeforeComment(pattern)) {
        return nullptr;
    }
    try {
        return std::make_shared<const boost::regex>(pattern, flags);
    } catch (const boost::regex_error&) {
        return nullptr;
    }
}

}  // namespace nimbrel::browserconfig
