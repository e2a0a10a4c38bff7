#include "DesktopExec.h"

#include <string_view>

namespace nimbrel::port {

namespace {

// Characters that mean something to a shell; an Exec line must quote them to mean them literally.
constexpr std::string_view kReservedUnquoted = "\t\n\"'\\><~|&;$*?#()`";
// Inside quotes these must be escaped with a backslash, and only these may be.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";
// Field codes of the documents being opened (none here) and deprecated ones: they expand to
// nothing.
constexpr std::string_view kCodesWithoutValue = "fFuUdDnNvm";
// Codes that stand for a list of arguments and so must be an argument of their own.
constexpr std::string_view kListCodes = "FUDNi";
// A line names the documents at most once.
constexpr std::string_view kDocumentCodes = "fFuU";

bool Contains(std::string_view set, char character) {
    return set.find(character) != std::string_view::npos;
}

class ExecSplitter {
  public:
    explicit ExecSplitter(std::string_view exec) : _exec(exec) {}

    // The arguments with their quoting undone, field codes still in them.
    std::optional<std::vector<std::string>> Split() {
        std::vector<std::string> arguments;
        while (SkipSeparators()) {
            std::optional<std::string> argument = AtQuote() ? Quoted() : Unquoted();
            if (!argument) {
                return std::nullopt;
            }
            arguments.push_back(std::move(*argument));
        }
        return arguments;
    }

  private:
    bool SkipSeparators() {
        while (_next < _exec.size() && _exec[_next] == ' ') {
            ++_next;
        }
        return _next < _exec.size();
    }

    bool AtQuote() const { return _exec[_next] == '"'; }

    std::optional<std::string> Unquoted() {
        std::string argument;
        for (; _next < _exec.size() && _exec[_next] != ' '; ++_next) {
            if (Contains(kReservedUnquoted, _exec[_next])) {
                return std::nullopt;
            }
            argument += _exec[_next];
        }
        return argument;
    }

    // Arguments are quoted in whole: the closing quote ends the argument.
    std::optional<std::string> Quoted() {
        std::string argument;
        for (++_next; _next < _exec.size() && _exec[_next] != '"'; ++_next) {
            char character = _exec[_next];
            if (character == '\\') {
                if (_next + 1 == _exec.size() || !Contains(kEscapedInQuotes, _exec[_next + 1])) {
                    return std::nullopt;
                }
                character = _exec[++_next];
            } else if (Contains(kEscapedInQuotes, character)) {
                return std::nullopt;
            }
            argument += character;
        }
        if (_next == _exec.size()) {
            return std::nullopt;
        }
        ++_next;
        if (_next < _exec.size() && _exec[_next] != ' ') {
            return std::nullopt;
        }
        return argument;
    }

    std::string_view _exec;
    std::size_t _next = 0;
};

class FieldCodeExpander {
  public:
    explicit FieldCodeExpander(const DesktopExecContext& context) : _context(context) {}

    // False for an argument that the field code rules refuse.
    bool Expand(const std::string& argument, std::vector<std::string>& expanded) {
        if (argument.size() == 2 && argument[0] == '%') {
            return ExpandAlone(argument[1], expanded);
        }
        std::string result;
        for (std::size_t i = 0; i < argument.size(); ++i) {
            if (argument[i] != '%') {
                result += argument[i];
                continue;
            }
            if (i + 1 == argument.size() || Contains(kListCodes, argument[i + 1])) {
                return false;
            }
            std::optional<std::vector<std::string>> values = Values(argument[++i]);
            if (!values) {
                return false;
            }
            if (!values->empty()) {
                result += values->front();
            }
        }
        expanded.push_back(std::move(result));
        return true;
    }

  private:
    bool ExpandAlone(char code, std::vector<std::string>& expanded) {
        std::optional<std::vector<std::string>> values = Values(code);
        if (!values) {
            return false;
        }
        for (std::string& value : *values) {
            if (!value.empty()) {
                expanded.push_back(std::move(value));
            }
        }
        return true;
    }

    std::optional<std::vector<std::string>> Values(char code) {
        if (Contains(kDocumentCodes, code) && ++_documentCodes > 1) {
            return std::nullopt;
        }
        if (Contains(kCodesWithoutValue, code)) {
            return std::vector<std::string>{};
        }
        switch (code) {
            case '%':
                return std::vector<std::string>{"%"};
            case 'c':
                return std::vector<std::string>{_context.name};
            case 'k':
                return std::vector<std::string>{_context.entryPath};
            case 'i':
                if (_context.icon.empty()) {
                    return std::vector<std::string>{};
                }
                return std::vector<std::string>{"--icon", _context.icon};
            default:
                return std::nullopt;
        }
    }

    const DesktopExecContext& _context;
    int _documentCodes = 0;
};

// A full path or a bare name looked up on PATH; never "=" (an assignment to a shell) nor a field
// code.
bool IsProgram(const std::string& program) {
    return !program.empty() && program.find_first_of("=%") == std::string::npos &&
           (program.front() == '/' || program.find('/') == std::string::npos);
}

}  // namespace

std::optional<std::vector<std::string>> SplitDesktopExec(const std::string& exec,
                                                         const DesktopExecContext& context) {
    std::optional<std::vector<std::string>> quoted = ExecSplitter(exec).Split();
    if (!quoted || quoted->empty() || !IsProgram(quoted->front())) {
        return std::nullopt;
    }
    FieldCodeExpander expander(context);
    std::vector<std::string> arguments;
    for (const std::string& argument : *quoted) {
        if (!expander.Expand(argument, arguments)) {
            return std::nullopt;
        }
    }
    return arguments;
}

}  // namespace nimbrel::port
