#pragma once

// The window that sway's tree (the answer to GET_TREE) names focused. The tree comes from another
// process and is read as untrusted: any JSON, or none, of any shape gives a reading, never an
// exception.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::port {

struct SwayFocusedView {
    pid_t processId = 0;
    std::string appId;  // app_id, or for a window of an X client its WM_CLASS class
    std::string title;  // valid UTF-8 of at most kMaximumTitleBytes, cut before a character
    bool xwayland = false;
    std::optional<std::uint32_t> x11Window;  // the X window of an X client's window
};

struct SwayTreeReading {
    std::optional<SwayFocusedView> view;
    bool malformed = false;  // without a view: the answer was no tree, so it tells nothing
    std::string failure;     // without a view: why
};

SwayTreeReading ReadFocusedView(std::string_view json);

}  // namespace nimbrel::port
