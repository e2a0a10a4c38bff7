#pragma once

// The helper's answer written for people, or for scripts.

#include <ostream>
#include <string>
#include <vector>

namespace nimbrel::query {

// The values after "version,name,", with the helper's comma placeholder turned back into commas.
std::vector<std::string> AnswerValues(const std::string& answer);

// One value per line, as they are.
void PrintValues(std::ostream& out, const std::vector<std::string>& values);

// One labelled line per value for the commands whose values are named fields, yes and no for
// flags and a word for an empty value; the values of other commands one per line. False when the
// answer does not have the command's number of fields: the values are then printed as they are.
bool PrintForPeople(std::ostream& out, const std::string& command,
                    const std::vector<std::string>& values);

}  // namespace nimbrel::query
