/*
 * Runs python3 programs as child processes for the tests and gathers their exit status and output.
 * RunPython spawns the script with stdin from /dev/null and stdout and stderr sent to files, then
 * waits through ChildProcess under a deadline and reads both files back. kStrictJson defines load
 * and imports sys, so it is put in front of kParseAll or kFlattenJson before running. HexOf gives
 * the hex form that PythonText and the flattening script both use.
 */
#include "PythonScript.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/PythonRunner.h"
#include "support/TempDir.h"

namespace nimbrel::browserconfig {

namespace {

// The limit for any one script; a child still running at that point is killed by ChildProcess's
// destructor.
constexpr auto kScriptDeadline = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Ends the child by its pid if the test returns before it was reaped.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : _pid(pid) {}
    ~ChildProcess() {
        // _pid is 0 once the child has been reaped, so a reaped child is never killed or waited
        // for twice.
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The exit status, or -1 for a child that was killed or outlived the deadline.
    int WaitWithDeadline() {
        auto deadline = std::chrono::steady_clock::now() + kScriptDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child still runs, so the loop checks the
            // deadline every 5 ms.
            pid_t reaped = waitpid(_pid, &status, WNOHANG);
            if (reaped == _pid) {
                _pid = 0;
                // A child ended by a signal gives -1, just like one that ran out of time.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            // When waitpid fails, the pid can no longer be waited for, so the destructor must not
            // try again.
            if (reaped < 0) {
                _pid = 0;
                return -1;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        // _pid stays set here, so the destructor kills and reaps the child.
        return -1;
    }

  private:
    pid_t _pid;
};

// The arguments are the format, then pairs of path and expression; each expression is evaluated by
// Python and written with plistlib.
constexpr const char* kWritePlist = R"(
import plistlib, sys
fmt = plistlib.FMT_BINARY if sys.argv[1] == 'binary' else plistlib.FMT_XML
for path, root in zip(sys.argv[2::2], sys.argv[3::2]):
    with open(path, 'wb') as out:
        plistlib.dump(eval(root), out, fmt=fmt)
)";

// Strict on top of the json module: the bytes must be UTF-8, keys unique, NaN and Infinity absent.
constexpr const char* kStrictJson = R"(
import json, sys
def unique(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError('duplicate key')
    return dict(pairs)
def no_constant(name):
    raise ValueError(name)
def load(path):
    with open(path, 'rb') as source:
        text = source.read().decode('utf-8')
    return json.loads(text, object_pairs_hook=unique, parse_constant=no_constant)
)";

// Stops at the first document that does not load. sys.exit with a string prints it to stderr and
// exits with status 1.
constexpr const char* kParseAll = R"(
for path in sys.argv[1:]:
    try:
        load(path)
    except ValueError as error:
        sys.exit(path + ': ' + str(error))
)";

// bool is tested before int because Python's bool is a kind of int. Strings are written as the hex
// of their UTF-8, so newlines and control bytes cannot break the one-value-per-line output.
constexpr const char* kFlattenJson = R"(
value = load(sys.argv[1])
lines = []
def walk(v, path):
    if isinstance(v, dict):
        lines.append(path + '\tobject')
        for key, item in v.items():
            walk(item, path + '.' + key)
    elif isinstance(v, list):
        lines.append(path + '\tarray\t' + str(len(v)))
        for index, item in enumerate(v):
            walk(item, path + '[' + str(index) + ']')
    elif isinstance(v, bool):
        lines.append(path + '\tbool\t' + ('true' if v else 'false'))
    elif isinstance(v, int):
        lines.append(path + '\tint\t' + str(v))
    elif isinstance(v, str):
        lines.append(path + '\tstr\t' + v.encode('utf-8').hex())
    else:
        raise ValueError('unexpected value ' + repr(v))
walk(value, '$')
sys.stdout.write('\n'.join(lines) + '\n')
)";

}  // namespace

std::optional<ScriptResult> RunPython(const std::string& script,
                                      const std::vector<std::string>& args) {
    // Output goes to files rather than pipes, so a chatty child never blocks on a full pipe while
    // the parent only polls waitpid.
    testing::TempDir outputDir;
    std::string outPath = outputDir.Join("stdout");
    std::string errPath = outputDir.Join("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const std::optional<pid_t> pid = testing::SpawnPython(script, args, &actions);
    // The file actions are no longer needed once the spawn has used them.
    posix_spawn_file_actions_destroy(&actions);
    if (!pid) {
        return std::nullopt;
    }
    ScriptResult result;
    // The ChildProcess is a temporary; if the wait ran out, its destructor kills and reaps the
    // child before the output files are read.
    result.exitStatus = ChildProcess(*pid).WaitWithDeadline();
    result.output = testing::ReadWholeFile(outPath);
    result.errors = testing::ReadWholeFile(errPath);
    return result;
}

std::string HexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // The high half of each byte comes first, in lowercase, so 0x2C gives "2c", the same form
        // Python's bytes.hex() produces.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

std::string PythonText(const std::string& utf8) {
    // Passing the text as hex means no quote, backslash or control byte needs Python escaping.
    // Decoding fails if the bytes are not valid UTF-8.
    return "bytes.fromhex('" + HexOf(utf8) + "').decode('utf-8')";
}

std::string PythonTextList(const std::vector<std::string>& texts) {
    // Python accepts the trailing comma each element leaves.
    std::string list = "[";
    for (const std::string& text : texts) {
        list += PythonText(text) + ",";
    }
    return list + "]";
}

std::string WritePlistFixture(const std::string& path, const std::string& format,
                              const std::string& rootExpression) {
    return WritePlistFixtures(format, {{path, rootExpression}});
}

std::string WritePlistFixtures(const std::string& format,
                               const std::vector<PlistFixture>& fixtures) {
    std::vector<std::string> args = {format};
    for (const PlistFixture& fixture : fixtures) {
        args.push_back(fixture.path);
        args.push_back(fixture.rootExpression);
    }
    std::optional<ScriptResult> result = RunPython(kWritePlist, args);
    if (!result) {
        return "python3 could not be started";
    }
    // An empty string means success.
    return result->exitStatus == 0 ? std::string() : "plistlib failed: " + result->errors;
}

std::optional<std::vector<std::string>> FlattenJson(const std::string& document,
                                                    std::string& parseErrors) {
    testing::TempDir dir;
    std::string path = dir.Join("document.json");
    testing::WriteWholeFile(path, document);
    // load comes from kStrictJson, so that text is placed in front.
    std::optional<ScriptResult> result = RunPython(std::string(kStrictJson) + kFlattenJson, {path});
    if (!result || result->exitStatus != 0) {
        // An unstarted python3 and a document the script rejected both end here, told apart by
        // whether result is set.
        parseErrors = result ? result->errors : "python3 could not be started";
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::istringstream output(result->output);
    // Each printed line becomes one entry; the script's final newline adds no empty entry.
    for (std::string line; std::getline(output, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool AllParseAsJson(const std::vector<std::string>& documents, std::string& parseErrors) {
    // With no documents, python3 is never started.
    if (documents.empty()) {
        return true;
    }
    testing::TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& document : documents) {
        // paths.size() before the push gives each file its index: document0.json, document1.json,
        // and so on.
        paths.push_back(dir.Join("document" + std::to_string(paths.size()) + ".json"));
        testing::WriteWholeFile(paths.back(), document);
    }
    std::optional<ScriptResult> result = RunPython(std::string(kStrictJson) + kParseAll, paths);
    if (!result || result->exitStatus != 0) {
        parseErrors = result ? result->errors : "python3 could not be started";
        return false;
    }
    return true;
}

}  // namespace nimbrel::browserconfig
