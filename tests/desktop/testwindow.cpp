// A minimal X client for the desktop tests: maps one window with the properties it is told to set
// and stays until killed. A query mode reports what the window manager publishes and which clients
// the server has, so that tests can wait for it without further tools.
//
//   testwindow [--net-wm-name TEXT] [--wm-name TYPE BYTES] [--no-pid]
//              [--client-machine HOST] [--class INSTANCE CLASS]
//       prints the window id in decimal once the server has taken the window and its properties
//       in; TYPE is STRING, UTF8_STRING, COMPOUND_TEXT, TEXT or C_STRING
//   testwindow --query active-window      prints the root's _NET_ACTIVE_WINDOW (0 when absent)
//   testwindow --query wm-check           prints the live window manager's check window (0: none)
//   testwindow --query clients-of PID     prints how many connections the process PID has open
//
// The title bytes are written as given: the test encodes them for the chosen type.

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
    std::optional<std::string> query;
    std::optional<std::string> queryArgument;
    std::optional<std::string> netWmName;
    std::optional<std::string> wmNameType;
    std::string wmName;
    std::optional<std::string> clientMachine;
    std::optional<std::string> wmClass;  // instance, zero, class, zero
    bool setPid = true;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: testwindow [--net-wm-name TEXT] [--wm-name TYPE BYTES] [--no-pid]\n"
                 "                  [--client-machine HOST] [--class INSTANCE CLASS]\n"
                 "       testwindow --query active-window|wm-check|clients-of PID\n");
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
            if (*options.query == "clients-of") {
                options.queryArgument = next();
            }
        } else if (argument == "--net-wm-name") {
            options.netWmName = next();
        } else if (argument == "--wm-name") {
            options.wmNameType = next();
            options.wmName = next();
        } else if (argument == "--client-machine") {
            options.clientMachine = next();
        } else if (argument == "--class") {
            std::string instance = next();
            std::string className = next();
            options.wmClass = instance + '\0' + className + '\0';
        } else if (argument == "--no-pid") {
            options.setPid = false;
        } else {
            Usage();
        }
    }
    return options;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name, bool onlyIfExisting) {
    auto cookie = xcb_intern_atom(connection, onlyIfExisting ? 1 : 0,
                                  static_cast<std::uint16_t>(name.size()), name.c_str());
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                         &std::free);
    return reply ? reply->atom : XCB_NONE;
}

std::uint32_t WindowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom) {
    if (atom == XCB_NONE) {
        return 0;
    }
    auto cookie = xcb_get_property(connection, 0, window, atom, XCB_ATOM_WINDOW, 0, 1);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr),
                                          &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return 0;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// The resource bases of the connections that process `pid` has open to the server.
std::vector<std::uint32_t> ClientsOf(xcb_connection_t* connection, pid_t pid) {
    Reply<xcb_res_query_clients_reply_t> clients(
        xcb_res_query_clients_reply(connection, xcb_res_query_clients(connection), nullptr),
        &std::free);
    std::vector<std::uint32_t> found;
    if (!clients) {
        return found;
    }
    for (auto client = xcb_res_query_clients_clients_iterator(clients.get()); client.rem > 0;
         xcb_res_client_next(&client)) {
        xcb_res_client_id_spec_t spec{client.data->resource_base,
                                      XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        Reply<xcb_res_query_client_ids_reply_t> ids(
            xcb_res_query_client_ids_reply(connection,
                                           xcb_res_query_client_ids(connection, 1, &spec), nullptr),
            &std::free);
        if (!ids) {
            continue;
        }
        for (auto id = xcb_res_query_client_ids_ids_iterator(ids.get()); id.rem > 0;
             xcb_res_client_id_value_next(&id)) {
            // The server itself is listed with base 0, which as a client id means every client.
            if (id.data->spec.client == client.data->resource_base &&
                xcb_res_client_id_value_value_length(id.data) >= 1 &&
                static_cast<pid_t>(*xcb_res_client_id_value_value(id.data)) == pid) {
                found.push_back(client.data->resource_base);
            }
        }
    }
    return found;
}

int Query(xcb_connection_t* connection, xcb_window_t root, const Options& options) {
    const std::string& what = *options.query;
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
    if (what == "clients-of") {
        std::printf("%zu\n",
                    ClientsOf(connection, std::atoi(options.queryArgument->c_str())).size());
        return 0;
    }
    Usage();
}

void SetText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
             xcb_atom_t type, const std::string& bytes) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

xcb_atom_t TypeAtom(xcb_connection_t* connection, const std::string& name) {
    return name == "STRING" ? xcb_atom_t{XCB_ATOM_STRING} : Atom(connection, name, false);
}

int ShowWindow(xcb_connection_t* connection, const xcb_screen_t* screen, const Options& options) {
    // Every atom first: a round trip after the window exists would let the server show it to
    // others before its properties are set.
    xcb_atom_t wmPid = options.setPid ? Atom(connection, "_NET_WM_PID", false) : XCB_NONE;
    xcb_atom_t netWmName = options.netWmName ? Atom(connection, "_NET_WM_NAME", false) : XCB_NONE;
    xcb_atom_t utf8String = options.netWmName ? Atom(connection, "UTF8_STRING", false) : XCB_NONE;
    xcb_atom_t wmNameType =
        options.wmNameType ? TypeAtom(connection, *options.wmNameType) : XCB_NONE;

    xcb_window_t window = xcb_generate_id(connection);
    std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (options.setPid) {
        auto pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, wmPid, XCB_ATOM_CARDINAL, 32,
                            1, &pid);
    }
    if (options.netWmName) {
        SetText(connection, window, netWmName, utf8String, *options.netWmName);
    }
    if (options.wmNameType) {
        SetText(connection, window, XCB_ATOM_WM_NAME, wmNameType, options.wmName);
    }
    if (options.clientMachine) {
        SetText(connection, window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING,
                *options.clientMachine);
    }
    if (options.wmClass) {
        SetText(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *options.wmClass);
    }
    xcb_map_window(connection, window);
    // Once this round trip is back the server has taken in everything above, so whoever sees the
    // id sees the window as it was meant to be.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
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
    int status = options.query ? Query(connection, screens.data->root, options)
                               : ShowWindow(connection, screens.data, options);
    xcb_disconnect(connection);
    return status;
}
