/*
 * Runs python3 -c with a script through posix_spawnp, which finds python3 on PATH and passes this
 * process's environment on. RunPython waits for the child itself; SpawnPython leaves the wait to
 * the caller.
 */
#include "support/PythonRunner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace nimbrel::testing {

std::optional<pid_t> SpawnPython(const std::string& script,
                                 const std::vector<std::string>& arguments,
                                 const posix_spawn_file_actions_t* actions) {
    std::vector<std::string> words{"python3", "-c", script};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers point into words, which must outlive the spawn call.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", actions, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

bool RunPython(const std::string& script, const std::vector<std::string>& arguments) {
    const std::optional<pid_t> pid = SpawnPython(script, arguments, nullptr);
    if (!pid) {
        return false;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace nimbrel::testing
