#include "FrontmostWindow.h"

#include <cstdio>
#include <utility>

#include "X11ClientMachine.h"
#include "X11Session.h"
#include "X11Socket.h"
#include "X11Title.h"

namespace nimbrel::port {

namespace {

thread_local std::weak_ptr<const FrontmostWindow> keptWindow;

std::string NoProcessText(xcb_window_t window) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window);
    return std::string("No process is known for the active window ") + id +
           ": neither X-Resource nor _NET_WM_PID names one";
}

FrontmostReading Failure(bool connectionFailed, std::string text) {
    return {nullptr, connectionFailed, std::move(text)};
}

}  // namespace

FrontmostReading ReadFrontmostWindow() {
    auto deadline = X11Session::Clock::now() + kX11ConversationBound;
    std::string failure;
    std::optional<X11Session::Turn> turn = X11Session::Process().Take(deadline, failure);
    if (!turn) {
        return Failure(true, std::move(failure));
    }
    X11DesktopFailure desktopFailure;
    std::optional<X11ActiveWindow> active = ReadActiveWindow(
        turn->Connection(), turn->Atoms(), kTitleReadBytes, deadline, desktopFailure);
    if (!active) {
        return Failure(desktopFailure.connectionFailed, std::move(desktopFailure.text));
    }
    auto window = std::make_shared<FrontmostWindow>();
    window->displayName = turn->Connection().DisplayName();
    window->window = active->window;
    window->className = active->instanceName.empty() ? active->className : active->instanceName;
    bool local =
        active->clientMachine.empty() || NamesThisMachine(active->clientMachine, LocalHostName());
    if (!local) {
        window->clientHost = active->clientMachine;
    } else if (active->processId) {
        window->processId = *active->processId;
    } else {
        return Failure(false, NoProcessText(active->window));
    }
    window->netWmName = std::move(active->netWmName);
    window->wmName = std::move(active->wmName);
    return {std::move(window), false, {}};
}

void KeepForThisThread(const std::shared_ptr<const FrontmostWindow>& window) {
    keptWindow = window;
}

std::shared_ptr<const FrontmostWindow> KeptForThisThread() {
    return keptWindow.lock();
}

}  // namespace nimbrel::port
