#include "X11Desktop.h"

#include <xcb/res.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace nimbrel::port {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// The reply of a request; an error reply is consumed here so that it does not pile up unread.
template <typename Reply, typename Cookie>
XcbPointer<Reply> Await(xcb_connection_t* connection,
                        Reply* (*replyOf)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                        Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    XcbPointer<Reply> reply(replyOf(connection, cookie, &error));
    std::free(error);
    return reply;
}

xcb_intern_atom_cookie_t RequestExistingAtom(xcb_connection_t* connection, std::string_view name) {
    return xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data());
}

xcb_atom_t AtomOf(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie) {
    auto reply = Await(connection, xcb_intern_atom_reply, cookie);
    return reply ? reply->atom : XCB_NONE;
}

xcb_get_property_cookie_t RequestWindowProperty(xcb_connection_t* connection, xcb_window_t window,
                                                xcb_atom_t property) {
    return xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
}

std::optional<std::uint32_t> FirstCardinal(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (reply == nullptr || reply->type != type || reply->format != 32 || reply->value_len < 1) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    return value;
}

std::optional<xcb_window_t> WindowOf(xcb_connection_t* connection,
                                     xcb_get_property_cookie_t cookie) {
    auto reply = Await(connection, xcb_get_property_reply, cookie);
    return FirstCardinal(reply.get(), XCB_ATOM_WINDOW);
}

std::optional<pid_t> LocalClientPid(const xcb_res_query_client_ids_reply_t* reply) {
    if (reply == nullptr) {
        return std::nullopt;
    }
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(ids.data) >= 1) {
            auto pid = static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
            if (pid > 0) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

std::optional<X11TextProperty> TextOf(const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->type == XCB_NONE || reply->format != 8) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return X11TextProperty{reply->type, std::string(bytes, xcb_get_property_value_length(reply))};
}

}  // namespace

X11DesktopAtoms InternDesktopAtoms(const X11Connection& connection) {
    xcb_connection_t* c = connection.Get();
    xcb_prefetch_extension_data(c, &xcb_res_id);
    std::array cookies = {
        RequestExistingAtom(c, "_NET_SUPPORTING_WM_CHECK"),
        RequestExistingAtom(c, "_NET_ACTIVE_WINDOW"),
        RequestExistingAtom(c, "_NET_WM_PID"),
        RequestExistingAtom(c, "_NET_WM_NAME"),
        RequestExistingAtom(c, "UTF8_STRING"),
        RequestExistingAtom(c, "COMPOUND_TEXT"),
    };
    X11DesktopAtoms atoms;
    atoms.supportingWmCheck = AtomOf(c, cookies[0]);
    atoms.activeWindow = AtomOf(c, cookies[1]);
    atoms.wmPid = AtomOf(c, cookies[2]);
    atoms.wmName = AtomOf(c, cookies[3]);
    atoms.utf8String = AtomOf(c, cookies[4]);
    atoms.compoundText = AtomOf(c, cookies[5]);
    return atoms;
}

std::optional<xcb_window_t> LiveActiveWindow(const X11Connection& connection,
                                             const X11DesktopAtoms& atoms) {
    if (atoms.supportingWmCheck == XCB_NONE || atoms.activeWindow == XCB_NONE) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection.Get();
    auto checkCookie = RequestWindowProperty(c, connection.Root(), atoms.supportingWmCheck);
    auto activeCookie = RequestWindowProperty(c, connection.Root(), atoms.activeWindow);
    std::optional<xcb_window_t> check = WindowOf(c, checkCookie);
    std::optional<xcb_window_t> active = WindowOf(c, activeCookie);
    if (!check || !active || *active == XCB_NONE) {
        return std::nullopt;
    }
    if (WindowOf(c, RequestWindowProperty(c, *check, atoms.supportingWmCheck)) != check) {
        return std::nullopt;
    }
    return active;
}

std::optional<pid_t> WindowProcessId(const X11Connection& connection, const X11DesktopAtoms& atoms,
                                     xcb_window_t window) {
    xcb_connection_t* c = connection.Get();
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(c, &xcb_res_id);
    bool haveResource = resource != nullptr && resource->present != 0;
    xcb_res_query_client_ids_cookie_t idsCookie{};
    if (haveResource) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        idsCookie = xcb_res_query_client_ids(c, 1, &spec);
    }
    std::optional<xcb_get_property_cookie_t> pidCookie;
    if (atoms.wmPid != XCB_NONE) {
        pidCookie = xcb_get_property(c, 0, window, atoms.wmPid, XCB_ATOM_CARDINAL, 0, 1);
    }

    std::optional<pid_t> pid;
    if (haveResource) {
        pid = LocalClientPid(Await(c, xcb_res_query_client_ids_reply, idsCookie).get());
    }
    if (pidCookie) {
        auto reply = Await(c, xcb_get_property_reply, *pidCookie);
        std::optional<std::uint32_t> announced = FirstCardinal(reply.get(), XCB_ATOM_CARDINAL);
        if (!pid && announced && *announced > 0) {
            pid = static_cast<pid_t>(*announced);
        }
    }
    return pid;
}

std::optional<X11TextProperty> WindowNameProperty(const X11Connection& connection,
                                                  const X11DesktopAtoms& atoms, xcb_window_t window,
                                                  std::uint32_t maximumBytes) {
    xcb_connection_t* c = connection.Get();
    std::uint32_t units = (maximumBytes + 3) / 4;
    std::optional<xcb_get_property_cookie_t> netCookie;
    if (atoms.wmName != XCB_NONE) {
        netCookie =
            xcb_get_property(c, 0, window, atoms.wmName, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
    }
    auto wmCookie =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, units);

    std::optional<X11TextProperty> name;
    if (netCookie) {
        name = TextOf(Await(c, xcb_get_property_reply, *netCookie).get());
    }
    std::optional<X11TextProperty> legacyName =
        TextOf(Await(c, xcb_get_property_reply, wmCookie).get());
    return name ? name : legacyName;
}

}  // namespace nimbrel::port
