/*
 * Finds the window in front and wraps the outcome in a FrontmostReading, asking the Wayland
 * compositor, the X server, or both. ReadFrontmostWindow sets one deadline of
 * kX11ConversationBound and passes it to every step, so the compositor and the X server together
 * stay within that bound. In a Wayland session the compositor's answer stands, except when it
 * names an Xwayland window or could not be asked; only then is the X server consulted. A reading
 * can be kept for its thread through a weak pointer, so it lasts only while some caller still
 * holds a shared pointer to it.
 */
#include "FrontmostWindow.h"

#include <cstdio>
#include <utility>

#include "CompositorFocus.h"
#include "DesktopChoice.h"
#include "X11ClientMachine.h"
#include "X11Session.h"
#include "X11Socket.h"
#include "X11Title.h"

namespace nimbrel::port {

namespace {

// Weak, so the kept reading ends when its last owner lets it go. Each thread keeps its own.
thread_local std::weak_ptr<const FrontmostWindow> keptWindow;

std::string NoProcessText(xcb_window_t window) {
    char id[16];
    // A 32-bit window id needs at most "0x", eight hex digits and the terminator, which fits in 16
    // bytes.
    std::snprintf(id, sizeof id, "0x%x", window);
    return std::string("No process is known for the active window ") + id +
           ": neither X-Resource nor _NET_WM_PID names one";
}

FrontmostReading Failure(bool connectionFailed, std::string text) {
    return {nullptr, connectionFailed, std::move(text)};
}

// Why neither side of a Wayland session with Xwayland answered.
std::string BothFailed(const std::string& compositor, const std::string& x11) {
    return compositor + "; " + x11;
}

FrontmostReading ReadX11FrontmostWindow(X11Session::Clock::time_point deadline) {
    std::string failure;
    // A turn that cannot be taken before the deadline counts as a failed connection.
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
    // WM_CLASS's instance name is preferred; the class is used only when the instance name is
    // empty.
    window->className = active->instanceName.empty() ? active->className : active->instanceName;
    // An empty client machine, or one that names this host, makes the window local, and a local
    // window must have a process id. A remote window keeps its host and processId stays 0, because
    // its process is not on this machine.
    bool local =
        active->clientMachine.empty() || NamesThisMachine(active->clientMachine, LocalHostName());
    if (!local) {
        window->clientHost = active->clientMachine;
    } else if (active->processId) {
        window->processId = *active->processId;
    } else {
        // The X server did answer, so a local window without a process is not a connection
        // failure.
        return Failure(false, NoProcessText(active->window));
    }
    window->netWmName = std::move(active->netWmName);
    window->wmName = std::move(active->wmName);
    return {std::move(window), false, {}};
}

FrontmostReading FromCompositor(const SwayFocusedView& view) {
    auto window = std::make_shared<FrontmostWindow>();
    window->processId = view.processId;
    window->className = view.appId;
    window->title = view.title;
    return {std::move(window), false, {}};
}

FrontmostReading ReadWaylandFrontmostWindow(const DesktopChoice& choice,
                                            X11Session::Clock::time_point deadline) {
    CompositorFocus focus = ReadCompositorFocus(*choice.wayland, deadline);
    // True only when the compositor named a view and that view belongs to an X client.
    bool xwayland = focus.view && focus.view->xwayland;
    if (focus.view && !xwayland) {
        return FromCompositor(*focus.view);
    }
    // A compositor that answered has the last word, and so has one that tells nobody: the X
    // server knows only the windows of X clients, not whether one of them is in front.
    if (!focus.view && (focus.answered || !focus.connectionFailed)) {
        return Failure(false, std::move(focus.failure));
    }
    // With no X display to ask, an Xwayland view from the compositor is the best answer left;
    // without a view, the compositor's failure stands.
    if (choice.x11Display.empty()) {
        return xwayland ? FromCompositor(*focus.view)
                        : Failure(focus.connectionFailed, std::move(focus.failure));
    }
    // Reached only for an Xwayland view, or when the compositor could not be asked and an X
    // display is named.
    FrontmostReading x11 = ReadX11FrontmostWindow(deadline);
    if (xwayland) {
        // The X server's active window may have changed since the compositor answered. A
        // compositor that does not name the X window (KWin) leaves the X server's word.
        bool same =
            x11.window && (!focus.view->x11Window || x11.window->window == *focus.view->x11Window);
        return same ? std::move(x11) : FromCompositor(*focus.view);
    }
    if (x11.window) {
        return x11;
    }
    // Both sides failed. Whether the connection failed is taken from the X side, the last one
    // asked.
    return Failure(x11.connectionFailed, BothFailed(focus.failure, x11.failure));
}

}  // namespace

FrontmostReading ReadFrontmostWindow() {
    // A single deadline covers the whole reading, whichever desktops are asked.
    auto deadline = X11Session::Clock::now() + kX11ConversationBound;
    DesktopChoice choice = CurrentDesktopChoice();
    return choice.wayland ? ReadWaylandFrontmostWindow(choice, deadline)
                          : ReadX11FrontmostWindow(deadline);
}

bool DesktopReachable(std::string& failure) {
    auto deadline = X11Session::Clock::now() + kX11ConversationBound;
    DesktopChoice choice = CurrentDesktopChoice();
    std::string compositorFailure;
    if (choice.wayland) {
        // A compositor that accepts the connection is enough; X is not tried.
        if (CompositorReachable(*choice.wayland, deadline, compositorFailure)) {
            return true;
        }
        if (choice.x11Display.empty()) {
            failure = std::move(compositorFailure);
            return false;
        }
    }
    // Reached for an X session, or for a Wayland session whose compositor could not be reached but
    // which names an X display.
    if (X11Session::Process().Take(deadline, failure)) {
        return true;
    }
    if (choice.wayland) {
        // In a Wayland session the message gives both reasons, the compositor's first.
        failure = BothFailed(compositorFailure, failure);
    }
    return false;
}

void KeepForThisThread(const std::shared_ptr<const FrontmostWindow>& window) {
    keptWindow = window;
}

std::shared_ptr<const FrontmostWindow> KeptForThisThread() {
    return keptWindow.lock();
}

}  // namespace nimbrel::port
