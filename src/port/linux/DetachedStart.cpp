#include "DetachedStart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "UniqueFd.h"

extern char** environ;

namespace nimbrel::port {

namespace {

// Everything the new processes use, made before fork: the forked copy of a threaded process may
// only make async-signal-safe calls (another thread may have held the allocator's lock), so from
// fork to exec nothing below allocates.
struct ExecImage {
    const char* program;
    std::vector<char*> arguments;
    char** environment;
    const char* workingFolder;  // null: stay
    int errorChannel;           // close-on-exec: reaches end of file at the hand-off
};

ExecImage MakeImage(const OpenCommand& command, int errorChannel) {
    ExecImage image{command.program.c_str(),
                    {},
                    environ,
                    command.workingFolder.empty() ? nullptr : command.workingFolder.c_str(),
                    errorChannel};
    for (const std::string& argument : command.arguments) {
        image.arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    image.arguments.push_back(nullptr);
    return image;
}

[[noreturn]] void ReportAndExit(int errorChannel, int error) {
    while (write(errorChannel, &error, sizeof error) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// Until exec a handler of ours (a signal source's relay, writing to a pipe that the helper reads)
// would run in the child, so signals stay blocked until every handler is gone; what we ignore or
// block would otherwise stay so across exec.
void ResetSignals() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        // Fails, harmlessly, for SIGKILL, SIGSTOP and the C library's own signals.
        sigaction(signal, &defaultAction, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

int ShareNoDescriptors(int errorChannel) {
    int nothing = open("/dev/null", O_RDWR);
    if (nothing < 0) {
        return errno;
    }
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (dup2(nothing, standard) < 0) {
            return errno;
        }
    }
    // The error channel sits above the standard descriptors (see StartDetached).
    if ((errorChannel > 3 && close_range(3, errorChannel - 1, 0) != 0) ||
        close_range(errorChannel + 1, ~0U, 0) != 0) {
        return errno;
    }
    return 0;
}

[[noreturn]] void BecomeProgram(const ExecImage& image) {
    ResetSignals();
    if (image.workingFolder != nullptr && chdir(image.workingFolder) != 0) {
        ReportAndExit(image.errorChannel, errno);
    }
    if (int error = ShareNoDescriptors(image.errorChannel); error != 0) {
        ReportAndExit(image.errorChannel, error);
    }
    execve(image.program, image.arguments.data(), image.environment);
    ReportAndExit(image.errorChannel, errno);
}

// Leads a new session and leaves at once, so that the program is orphaned and adopted by the
// system, and a session leader no more, can never gain a controlling terminal.
[[noreturn]] void BecomeIntermediate(const ExecImage& image) {
    if (setsid() < 0) {
        ReportAndExit(image.errorChannel, errno);
    }
    pid_t program = fork();
    if (program < 0) {
        ReportAndExit(image.errorChannel, errno);
    }
    if (program == 0) {
        BecomeProgram(image);
    }
    _exit(0);
}

// The error that the new processes reported; 0 at end of file, when the program was executed.
int ReadStartError(int channel) {
    int error = 0;
    ssize_t count;
    while ((count = read(channel, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    return count == static_cast<ssize_t>(sizeof error) ? error : 0;
}

void Reap(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// A descriptor of at least 3, so that the program's standard descriptors cannot overwrite it.
UniqueFd AboveStandardDescriptors(UniqueFd descriptor) {
    if (descriptor.Get() > STDERR_FILENO) {
        return descriptor;
    }
    return UniqueFd(fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

}  // namespace

int StartDetached(const OpenCommand& command) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return errno;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd = AboveStandardDescriptors(UniqueFd(ends[1]));
    if (!writeEnd.Valid()) {
        return errno;
    }
    const ExecImage image = MakeImage(command, writeEnd.Get());

    // Blocked until the new processes have reset the handlers, which are ours until then.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t intermediate = fork();
    int forkError = errno;
    if (intermediate == 0) {
        BecomeIntermediate(image);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (intermediate < 0) {
        return forkError;
    }
    writeEnd.Reset();
    int error = ReadStartError(readEnd.Get());
    Reap(intermediate);
    return error;
}

}  // namespace nimbrel::port
