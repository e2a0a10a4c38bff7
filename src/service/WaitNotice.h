#pragma once

namespace nimbrel::service {

// What serving a connection tells its server just before the first step that may wait: for a
// request that has not arrived, for a peer that does not take its answer, or for a command that
// asks the desktop, the browser, a child process or the log. The server then lets other
// connections be accepted while this one waits. Every step that may wait calls it; the server
// acts on the first call only. A default-made notice tells no one.
struct WaitNotice {
    void (*beforeWaiting)(void* context) = nullptr;
    void* context = nullptr;

    void operator()() const {
        if (beforeWaiting != nullptr) {
            beforeWaiting(context);
        }
    }
};

}  // namespace nimbrel::service
