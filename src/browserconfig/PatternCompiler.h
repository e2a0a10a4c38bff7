#pragma once

// Compiles the regular expressions that arrive with the agent's configuration.

#include <boost/regex.hpp>
#include <memory>
#include <string>

namespace nimbrel::browserconfig {

// The compiled expression, or null when it does not compile. Also null for a text the regex
// library would never finish compiling: its parser loops for ever on a possessive quantifier
// followed by a comment group and then any ordinary character (for example "a*+(?#)b"), so such a
// text is refused before the library sees it.
std::shared_ptr<const boost::regex> CompilePattern(const std::string& pattern,
                                                   boost::regex::flag_type flags);

// Whether the text holds a possessive quantifier ("*+", "++", "?+", "}+") followed, after white
// space, by comment groups "(?#...)" and then an ordinary character. Escaped characters are
// skipped. The test errs on the side of refusing: white space next to the comments, and such text
// inside a bracket expression, may refuse a pattern that would have compiled.
bool HasPossessiveBeforeComment(const std::string& pattern);

}  // namespace nimbrel::browserconfig
