#pragma once

// The windows that a compositor tells of on KDE's window-management interface, with what it said
// of each so far. Filled from the interface's events (PlasmaWindowManagement.h); kept while the
// connection lives, so a request learns only what changed since the last one.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::port {

struct PlasmaWindow {
    std::string title;  // valid UTF-8 of at most kMaximumTitleBytes, cut before a character
    std::string appId;  // the app id of a Wayland client, the WM_CLASS class of an X client
    // 0 for a window of an X client that does not name its process; a Wayland client always
    // has one, from its connection.
    pid_t processId = 0;
    std::uint32_t state = 0;
    bool complete = false;  // the compositor said all it had to say of the window
    std::uint64_t activatedAt = 0;
};

class PlasmaWindowTable {
  public:
    // A window's handle: the address of the object that stands for it on the connection.
    using Key = const void*;

    void Add(Key window);
    void Remove(Key window);

    void SetTitle(Key window, std::string_view title);
    void SetAppId(Key window, std::string_view appId);
    void SetProcessId(Key window, std::uint32_t processId);
    void SetState(Key window, std::uint32_t state);
    void SetComplete(Key window);

    // Whether a window still waits for the compositor to tell its state.
    bool AnyIncomplete() const;

    // The active window among those told in full. When more than one says it is active (a change
    // of focus told halfway), the one that became active last.
    std::optional<PlasmaWindow> Active() const;

    std::size_t Size() const { return _windows.size(); }

  private:
    PlasmaWindow* Find(Key window);

    std::map<Key, PlasmaWindow> _windows;
    std::uint64_t _activations = 0;
};

}  // namespace nimbrel::port
