#pragma once

// Runs small python3 programs from the tests: an independent writer of property-list fixtures and
// an independent, strict JSON parser for the documents the helper produces.

#include <optional>
#include <string>
#include <vector>

namespace nimbrel::browserconfig {

struct ScriptResult {
    int exitStatus = -1;  // -1 when the script did not end normally
    std::string output;
    std::string errors;
};

// python3 -c script args...; the child is waited for by pid and killed at the deadline (30 s).
// Nothing when python3 could not be started.
std::optional<ScriptResult> RunPython(const std::string& script,
                                      const std::vector<std::string>& args);

// A Python expression that yields the UTF-8 text exactly, whatever bytes it holds.
std::string PythonText(const std::string& utf8);
// A Python list expression of such texts.
std::string PythonTextList(const std::vector<std::string>& texts);

// Writes the Python value rootExpression as a property list, "xml" or "binary", with plistlib.
// Returns the script's error output on failure, empty on success.
std::string WritePlistFixture(const std::string& path, const std::string& format,
                              const std::string& rootExpression);

struct PlistFixture {
    std::string path;
    std::string rootExpression;
};

// The same for several files in one run of python3 (its start is the slow part of a test).
std::string WritePlistFixtures(const std::string& format,
                               const std::vector<PlistFixture>& fixtures);

// Parses a JSON document strictly (UTF-8, no duplicate keys, no NaN, no raw control characters)
// and lists every value in document order, one line each: "$.key[0]\tstr\t<hex of the UTF-8>",
// "\tint\t", "\tbool\t", and "\tobject" / "\tarray\t<length>" for containers. Nothing when the
// document is not valid JSON; the reason is in parseErrors.
std::optional<std::vector<std::string>> FlattenJson(const std::string& document,
                                                    std::string& parseErrors);

// Whether every document parses under the same strict rules, in one run of the parser.
bool AllParseAsJson(const std::vector<std::string>& documents, std::string& parseErrors);

// The hex form FlattenJson gives a string value.
std::string HexOf(const std::string& bytes);

}  // namespace nimbrel::browserconfig
