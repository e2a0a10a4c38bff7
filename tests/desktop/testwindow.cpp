// A minimal X client for the desktop tests: maps one window with the title properties it is told to
// set and stays until killed. A query mode reports what the window manager publishes, so that tests
// can wait for it without further tools.
//
//   testwindow [--net-wm-name TEXT] [--wm-name STRING|UTF8_STRING|COMPOUND_TEXT BYTES] [--no-pid]
//       prints the window id in decimal once the window is mapped
//   testwindow --query active-window   prints the root's _NET_ACTIVE_WINDOW (0 when absent)
//   testwindow --query wm-check        prints the live window manager's check window (0 when none)
//
// The title bytes are written as given: the test encodes them for the chosen type.

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Options {
    std::optional<std::string> query;
    std::optional<std::string> netWmName;
    std::optional<std::string> wmNameType;
    std::string wmName;
    bool setPid = true;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: testwindow [--net-wm-name TEXT] [--wm-name TYPE BYTES] [--no-pid]\n"
                 "       testwindow --query active-window|wm-check\n");
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        auto next = [&] {
            if (index + 1 >= argc) {
                Usage();
            }
            return std::string(argv[++index]);
        };
        if (argument == "--query") {
            options.query = next();
        } else if (argument == "--net-wm-name") {
            options.netWmName = next();
        } else if (argument == "--wm-name") {
            options.wmNameType = next();
            options.wmName = next();
        } else if (argument == "--no-pid") {
            options.setPid = false;
        } else {
            Usage();
        }
    }
    return options;
}

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name, bool onlyIfExisting) {
    auto cookie = xcb_intern_atom(connection, onlyIfExisting ? 1 : 0,
                                  static_cast<std::uint16_t>(name.size()), name.c_str());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : XCB_NONE;
}

std::uint32_t WindowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom) {
    if (atom == XCB_NONE) {
        return 0;
    }
    auto cookie = xcb_get_property(connection, 0, window, atom, XCB_ATOM_WINDOW, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

int Query(xcb_connection_t* connection, xcb_window_t root, const std::string& what) {
    if (what == "active-window") {
        std::printf("%u\n",
                    WindowProperty(connection, root, Atom(connection, "_NET_ACTIVE_WINDOW", true)));
        return 0;
    }
    if (what == "wm-check") {
        xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK", true);
        std::uint32_t window = WindowProperty(connection, root, check);
        bool live = window != 0 && WindowProperty(connection, window, check) == window;
        std::printf("%u\n", live ? window : 0);
        return 0;
    }
    Usage();
}

void SetText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
             xcb_atom_t type, const std::string& bytes) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

int ShowWindow(xcb_connection_t* connection, const xcb_screen_t* screen, const Options& options) {
    xcb_window_t window = xcb_generate_id(connection);
    std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (options.setPid) {
        auto pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window,
                            Atom(connection, "_NET_WM_PID", false), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    if (options.netWmName) {
        SetText(connection, window, Atom(connection, "_NET_WM_NAME", false),
                Atom(connection, "UTF8_STRING", false), *options.netWmName);
    }
    if (options.wmNameType) {
        xcb_atom_t type = *options.wmNameType == "STRING"
                              ? xcb_atom_t{XCB_ATOM_STRING}
                              : Atom(connection, *options.wmNameType, false);
        SetText(connection, window, XCB_ATOM_WM_NAME, type, options.wmName);
    }
    xcb_map_window(connection, window);
    xcb_flush(connection);
    std::printf("%u\n", window);
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        std::free(event);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "testwindow: cannot connect to the X server\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int skipped = 0; skipped < screenNumber; ++skipped) {
        xcb_screen_next(&screens);
    }
    int status = options.query ? Query(connection, screens.data->root, *options.query)
                               : ShowWindow(connection, screens.data, options);
    xcb_disconnect(connection);
    return status;
}
