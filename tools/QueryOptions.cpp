/*
 * Parses the query client's command line with getopt_long into Options, or into a UsageError. Each
 * option goes through ApplyOption, which checks its value and records it. The target options also
 * go through SetTarget, so that at most one kind of helper is chosen. Scanning stops at the first
 * word that is not an option; that word and every later one become the request. UsageText
 * describes the same options and exit codes.
 */
#include "QueryOptions.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace nimbrel::query {

namespace {

// A client that waits longer than this has lost its helper; the bound also keeps the deadline
// arithmetic far from overflow.
constexpr double kMaxTimeoutSeconds = 3600;

enum OptionId : int {
    kHelpOption = 'h',
    // Long-only ids start at 256, above every character value, so they cannot collide with a short
    // option letter; --help shares 'h' with -h.
    kSocketOption = 256,
    kSessionOption,
    kBrowserOption,
    kTimeoutOption,
    kRawOption,
};

// Each entry's last field is the id that getopt_long returns for it; the all-null entry ends the
// table.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelpOption},
    {"socket", required_argument, nullptr, kSocketOption},
    {"session", required_argument, nullptr, kSessionOption},
    {"browser", no_argument, nullptr, kBrowserOption},
    {"timeout", required_argument, nullptr, kTimeoutOption},
    {"raw", no_argument, nullptr, kRawOption},
    {nullptr, 0, nullptr, 0},
};

// "+": options end at the first word that is not one, so a command's arguments may start with "-".
// ":": a missing value is reported apart from an unknown option.
constexpr const char* kShortOptions = "+:h";

const char* TargetOptionName(Target target) {
    switch (target) {
        case Target::Socket:
            return "--socket";
        case Target::Session:
            return "--session";
        case Target::Browser:
            return "--browser";
        case Target::OwnSession:
            break;
    }
    // SetTarget asks for names only with the three named targets, so this empty text never reaches
    // a message.
    return "";
}

template <typename Number>
std::optional<Number> WholeNumber(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12x" and "" fail, and from_chars takes no leading blank
    // or '+'. With double it also takes fractions and forms such as inf, which ParseTimeout
    // screens out.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Audit session ids are written signed, but the kernel shows them unsigned (4294967295 is -1);
// both forms are taken.
std::optional<std::int32_t> ParseSessionId(std::string_view text) {
    std::optional<long long> value = WholeNumber<long long>(text);
    // Example: "4294967295" and "-1" both become -1 through the unsigned 32-bit value;
    // "4294967296" and "-2147483649" are out of range.
    if (!value || *value < INT32_MIN || *value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

std::optional<double> ParseTimeout(std::string_view text) {
    std::optional<double> value = WholeNumber<double>(text);
    // Accepts values above 0 up to 3600: "0.5" and "3600" pass, while "0", "-1", "nan" and
    // "3600.5" fail. kMaxTimeoutSeconds and the message in ApplyOption must agree.
    if (!value || !std::isfinite(*value) || *value <= 0 || *value > kMaxTimeoutSeconds) {
        return std::nullopt;
    }
    return value;
}

std::optional<UsageError> SetTarget(Options& options, Target target) {
    // Repeating the same target is allowed and the later value wins, so --session 1 --session 2
    // talks to session 2; two different targets are an error.
    if (options.target != Target::OwnSession && options.target != target) {
        return UsageError{std::string(TargetOptionName(options.target)) + " and " +
                          TargetOptionName(target) + " cannot be used together"};
    }
    options.target = target;
    return std::nullopt;
}

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

std::optional<UsageError> ApplyOption(Options& options, int id, const char* value) {
    // value is dereferenced only for options declared with required_argument, for which
    // getopt_long either sets optarg or reports ':' first; the other options do not use it.
    switch (id) {
        case kHelpOption:
            options.help = true;
            return std::nullopt;
        case kSocketOption:
            if (*value == '\0') {
                return UsageError{"--socket needs a path, not an empty value"};
            }
            options.socketPath = value;
            return SetTarget(options, Target::Socket);
        case kSessionOption: {
            std::optional<std::int32_t> sessionId = ParseSessionId(value);
            if (!sessionId) {
                return UsageError{"--session " + Quoted(value) +
                                  " is no audit session id (a whole number such as 100 or -1)"};
            }
            options.sessionId = *sessionId;
            return SetTarget(options, Target::Session);
        }
        case kBrowserOption:
            return SetTarget(options, Target::Browser);
        case kTimeoutOption: {
            std::optional<double> seconds = ParseTimeout(value);
            if (!seconds) {
                return UsageError{"--timeout " + Quoted(value) +
                                  " is no number of seconds above 0 and at most 3600"};
            }
            options.timeoutSeconds = *seconds;
            return std::nullopt;
        }
        case kRawOption:
            options.raw = true;
            return std::nullopt;
    }
    return UsageError{"unhandled option"};
}

}  // namespace

std::variant<Options, UsageError> ParseOptions(int argc, char** argv) {
    Options options;
    // opterr = 0 stops getopt from printing its own messages, since errors come back as
    // UsageError; resetting optind starts the scan at argv[1] again on a repeated call.
    opterr = 0;
    optind = 1;
    for (;;) {
        const int id = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (id == -1) {
            break;
        }
        // getopt has already stepped past the word it complains about.
        const char* word = argv[optind - 1];
        if (id == '?') {
            return UsageError{"unknown option " + Quoted(word)};
        }
        if (id == ':') {
            return UsageError{"option " + Quoted(word) + " needs a value"};
        }
        if (std::optional<UsageError> error = ApplyOption(options, id, optarg)) {
            return *error;
        }
        // Help ends parsing at once: later options and the command check are not applied.
        if (options.help) {
            return options;
        }
    }
    // Example: "--timeout 5 get-fgapp -x" stops at get-fgapp, so the request is get-fgapp and -x;
    // a "--" word is skipped by getopt_long.
    for (int index = optind; index < argc; ++index) {
        options.request.emplace_back(argv[index]);
    }
    // Only --browser may run without a command, to list the browser-hosted helpers.
    if (options.request.empty() && options.target != Target::Browser) {
        return UsageError{"no command given"};
    }
    return options;
}

// The exit codes listed here are those of ExitStatus.h, and the timeout bound is
// kMaxTimeoutSeconds; this text must be kept in step with them.
const char* UsageText() {
    return R"(usage: nimbrel-query [OPTION...] COMMAND [ARGUMENT...]
       nimbrel-query --browser

Sends one request to a running Nimbrel helper and prints its answer.

Commands:
  get-session-details   the login session: id, root session, graphics access, console, user
  get-fgapp             the frontmost application: process name and id, active window title
  get-parent-pid        the helper's parent process id
  present-splash        starts the splash application (1 when this request started it)
  get-activetab-url     the browser's active tab (browser-hosted helpers only)
  get-webapp ARGUMENT   web application data (browser-hosted helpers only)
  quit                  ends the helper; prints nothing
Other words are sent as they are.

Which helper:
  (default)        this login session's helper; when it has none (an SSH login, say), the only
                   other login session's helper that this user may talk to (any user's for root)
  --session ID     the helper of login session ID (audit session id, as in get-session-details)
  --browser        without a command: lists the browser-hosted helpers, with the process ids of
                   browser and helper and whether they still run; with a command: talks to the
                   only running one that this user may talk to
  --socket PATH    the helper listening on PATH

Output:
  get-session-details and get-fgapp print one labelled line per value; other commands print
  their values one per line.
  --raw            every command prints its values one per line, without labels, with the
                   helper's comma placeholder turned back into commas (for scripts)

Other options:
  --timeout SECONDS  how long to wait for the answer (default 10)
  -h, --help         prints this text

Exit status:
  0  answered (or listed)
  1  no answer: none within the time, or the helper ended the connection without one (its log
     says why)
  2  the command line is wrong
  3  no helper to talk to: no socket file, or nothing listens on it
  4  not allowed: the socket or its folder shuts this user out, or the helper runs as another
     user and answers only that user and root (the client tells this from the helper's user
     when an answer is missing)
  5  several helpers would do: name one with --session or --socket
)";
}

}  // namespace nimbrel::query
