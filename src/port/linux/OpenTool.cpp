#include "port/OpenTool.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

extern char** environ;

namespace {

constexpr const char* kOpenTool = "xdg-open";
constexpr int kFirstUnsharedDescriptor = 3;

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&_actions);
        posix_spawnattr_init(&_attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&_actions);
        posix_spawnattr_destroy(&_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Signals we ignore or block stay so across exec; the tool gets the defaults.
    bool Prepare() {
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM}) {
            sigaddset(&defaults, signal);
        }
        sigset_t unblocked;
        sigemptyset(&unblocked);
        return posix_spawn_file_actions_addopen(&_actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                0) == 0 &&
               posix_spawn_file_actions_addopen(&_actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                                0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&_actions, kFirstUnsharedDescriptor) == 0 &&
               posix_spawnattr_setsigdefault(&_attributes, &defaults) == 0 &&
               posix_spawnattr_setsigmask(&_attributes, &unblocked) == 0 &&
               posix_spawnattr_setflags(&_attributes,
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }

    const posix_spawn_file_actions_t* Actions() const { return &_actions; }
    const posix_spawnattr_t* Attributes() const { return &_attributes; }

  private:
    posix_spawn_file_actions_t _actions;
    posix_spawnattr_t _attributes;
};

}  // namespace

int NBRunOpenTool(const char* path) {
    SpawnSetup setup;
    if (!setup.Prepare()) {
        return ENOMEM;
    }
    char* const arguments[] = {const_cast<char*>(kOpenTool), const_cast<char*>(path), nullptr};
    pid_t child = -1;
    int error =
        posix_spawnp(&child, kOpenTool, setup.Actions(), setup.Attributes(), arguments, environ);
    if (error != 0) {
        return error;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
