/*
 * Reads the active window and facts about its client through one DesktopReader per
 * ReadActiveWindow call. Read first interns any window-manager atoms still unknown. It then sends
 * the two root-window property requests together. Next it sends the check window's self-reference
 * request together with every request about the named window, and only after that does it wait;
 * type names are asked for last and cached in the X11AtomCache. Requests in a round go out before
 * any reply is awaited, and every wait shares the reader's one deadline. Outcomes other than
 * success are written into the caller's X11DesktopFailure, split into connection failures and a
 * desktop with nothing active.
 */
#include "X11Desktop.h"

#include <xcb/res.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::port {

namespace {

using Clock = X11Connection::Clock;

// A host name is at most 255 bytes; WM_CLASS holds two short names.
constexpr std::uint32_t kClientMachineBytes = 256;
constexpr std::uint32_t kClassBytes = 1024;
// X protocol error code BadWindow: the window named in the request does not exist.
constexpr std::uint8_t kBadWindow = 3;

std::string WindowText(xcb_window_t window) {
    // Room for "0x", eight hex digits of a 32-bit id and the terminating zero.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", window);
    return text;
}

// GetProperty counts its length in 32-bit units, so a byte limit is rounded up: 256 bytes become
// 64 units, 5 bytes become 2.
std::uint32_t Units(std::uint32_t bytes) {
    return (bytes + 3) / 4;
}

xcb_get_property_cookie_t RequestWindowProperty(xcb_connection_t* connection, xcb_window_t window,
                                                xcb_atom_t property) {
    // Asks for one 32-bit item of type WINDOW; when the property has another type the server
    // returns that type with no value, which FirstCardinal then rejects.
    return xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
}

xcb_get_property_cookie_t RequestText(xcb_connection_t* connection, xcb_window_t window,
                                      xcb_atom_t property, std::uint32_t bytes) {
    // Asks for the property whatever its type, cut to `bytes` rounded up to whole units, so a long
    // title cannot make the reply grow without bound.
    return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                            Units(bytes));
}

std::optional<std::uint32_t> FirstCardinal(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    // Yields the first 32-bit item only when there is a reply of the expected type and format 32
    // holding at least one item; memcpy reads it without relying on the alignment of the value
    // data.
    if (reply == nullptr || reply->type != type || reply->format != 32 || reply->value_len < 1) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
    return value;
}

std::optional<xcb_window_t> AwaitWindow(X11Connection& connection, xcb_get_property_cookie_t cookie,
                                        Clock::time_point deadline) {
    auto answer = AwaitAnswer<xcb_get_property_reply_t>(connection, cookie, deadline);
    // An answer without a reply (an error, or a failed wait) gives nothing.
    return FirstCardinal(answer.reply.get(), XCB_ATOM_WINDOW);
}

// A property's bytes with its type atom, kept unnamed until LearnTypeNames has resolved the atom
// to a name.
struct RawText {
    xcb_atom_t type = XCB_NONE;
    std::string bytes;
};

std::optional<RawText> TextOf(const xcb_get_property_reply_t* reply) {
    // Type NONE is how the server reports a property that does not exist; only format 8 is taken
    // as text, and since the value may hold zero bytes its length comes from the reply, not from a
    // terminator.
    if (reply == nullptr || reply->type == XCB_NONE || reply->format != 8) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    return RawText{reply->type, std::string(bytes, xcb_get_property_value_length(reply))};
}

std::optional<pid_t> LocalClientPid(const xcb_res_query_client_ids_reply_t* reply) {
    if (reply == nullptr) {
        return std::nullopt;
    }
    // Takes the first id that carries the local-client-PID mask and at least one value, skipping
    // non-positive values; a missing reply, or one with no such entry, gives nothing.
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

// The text up to the first zero byte, and what follows it.
std::pair<std::string, std::string> SplitAtZero(const std::string& bytes) {
    // Example: "xterm\0XTerm\0" gives {"xterm", "XTerm"}; with no zero byte all of it is the first
    // name and the second is empty, and whatever follows a second zero is dropped.
    std::size_t end = bytes.find('\0');
    if (end == std::string::npos) {
        return {bytes, {}};
    }
    std::string rest = bytes.substr(end + 1);
    return {bytes.substr(0, end), rest.substr(0, rest.find('\0'))};
}

// Holds references to the caller's connection, atom cache and failure record for one Read; the
// cache is updated in place, so what is learnt carries over to later reads on the same connection.
class DesktopReader {
  public:
    DesktopReader(X11Connection& connection, X11AtomCache& atoms, Clock::time_point deadline,
                  X11DesktopFailure& failure)
        : _connection(connection),
          _c(connection.Get()),
          _atoms(atoms),
          _deadline(deadline),
          _failure(failure) {}

    std::optional<X11ActiveWindow> Read(std::uint32_t titleBytes);

  private:
    // The cookies of every request about the active window, sent together and awaited afterwards
    // in the same order; each optional member was sent only when the extension or the atom it
    // needs exists.
    struct WindowCookies {
        xcb_window_t window = XCB_NONE;
        std::optional<xcb_res_query_client_ids_cookie_t> clientIds;
        std::optional<xcb_get_property_cookie_t> wmPid;
        xcb_get_property_cookie_t clientMachine{};
        xcb_get_property_cookie_t wmClass{};
        std::optional<xcb_get_property_cookie_t> netWmName;
        xcb_get_property_cookie_t wmName{};
    };
    // `gone` records that the window vanished before its WM_CLASS request was answered; both
    // titles stay raw until their type names are known.
    struct WindowFacts {
        X11ActiveWindow window;
        std::optional<RawText> netWmName;
        std::optional<RawText> wmName;
        bool gone = false;
    };

    bool LearnWindowManagerAtoms();
    WindowCookies RequestWindowFacts(xcb_window_t window, std::uint32_t titleBytes);
    WindowFacts AwaitWindowFacts(const WindowCookies& cookies);
    std::optional<std::string> AwaitText(xcb_get_property_cookie_t cookie);
    bool LearnTypeNames(const WindowFacts& facts);
    std::optional<X11TextProperty> Named(const std::optional<RawText>& text) const;

    // Both helpers fill the failure record and return nullopt, so Read can end a case in a single
    // return.
    std::nullopt_t ConnectionFailed() {
        _failure = {true, _connection.FailureText()};
        return std::nullopt;
    }
    std::nullopt_t NothingActive(std::string text) {
        _failure = {false, std::move(text)};
        return std::nullopt;
    }

    X11Connection& _connection;
    xcb_connection_t* const _c;
    X11AtomCache& _atoms;
    const Clock::time_point _deadline;
    X11DesktopFailure& _failure;
};

// Interns only atoms still unknown, with only_if_exists set so the server never creates them; an
// atom the server lacks comes back as NONE and is asked for again on the next Read. Every request
// is sent before the first wait. False only when the connection failed, not when atoms are
// missing.
bool DesktopReader::LearnWindowManagerAtoms() {
    std::pair<xcb_atom_t*, std::string_view> wanted[] = {
        {&_atoms.supportingWmCheck, "_NET_SUPPORTING_WM_CHECK"},
        {&_atoms.activeWindow, "_NET_ACTIVE_WINDOW"},
        {&_atoms.wmPid, "_NET_WM_PID"},
        {&_atoms.wmName, "_NET_WM_NAME"},
    };
    std::vector<std::pair<xcb_atom_t*, xcb_intern_atom_cookie_t>> asked;
    for (const auto& [atom, name] : wanted) {
        if (*atom == XCB_NONE) {
            asked.emplace_back(
                atom, xcb_intern_atom(_c, 1, static_cast<std::uint16_t>(name.size()), name.data()));
        }
    }
    for (const auto& [atom, cookie] : asked) {
        auto answer = AwaitAnswer<xcb_intern_atom_reply_t>(_connection, cookie, _deadline);
        if (answer.reply) {
            *atom = answer.reply->atom;
        }
    }
    return !_connection.Failed();
}

// Only sends and never waits. _NET_WM_PID is asked for as one CARDINAL, and both titles are capped
// at titleBytes.
DesktopReader::WindowCookies DesktopReader::RequestWindowFacts(xcb_window_t window,
                                                               std::uint32_t titleBytes) {
    WindowCookies cookies;
    cookies.window = window;
    // A request of an extension the server lacks would close the connection.
    if (_connection.HasResourceExtension()) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        cookies.clientIds = xcb_res_query_client_ids(_c, 1, &spec);
    }
    if (_atoms.wmPid != XCB_NONE) {
        cookies.wmPid = xcb_get_property(_c, 0, window, _atoms.wmPid, XCB_ATOM_CARDINAL, 0, 1);
    }
    cookies.clientMachine =
        RequestText(_c, window, XCB_ATOM_WM_CLIENT_MACHINE, kClientMachineBytes);
    cookies.wmClass = RequestText(_c, window, XCB_ATOM_WM_CLASS, kClassBytes);
    if (_atoms.wmName != XCB_NONE) {
        cookies.netWmName = RequestText(_c, window, _atoms.wmName, titleBytes);
    }
    cookies.wmName = RequestText(_c, window, XCB_ATOM_WM_NAME, titleBytes);
    return cookies;
}

// Gives the bytes of an 8-bit property and drops its type; nothing when the property is missing,
// is not 8-bit, or the wait failed.
std::optional<std::string> DesktopReader::AwaitText(xcb_get_property_cookie_t cookie) {
    auto answer = AwaitAnswer<xcb_get_property_reply_t>(_connection, cookie, _deadline);
    std::optional<RawText> text = TextOf(answer.reply.get());
    return text ? std::optional(std::move(text->bytes)) : std::nullopt;
}

// Waits for the cookies in the order RequestWindowFacts sent them. The X-Resource PID wins, and
// _NET_WM_PID is used only when that gave none and the announced value is positive.
DesktopReader::WindowFacts DesktopReader::AwaitWindowFacts(const WindowCookies& cookies) {
    WindowFacts facts;
    facts.window.window = cookies.window;
    if (cookies.clientIds) {
        facts.window.processId = LocalClientPid(AwaitAnswer<xcb_res_query_client_ids_reply_t>(
                                                    _connection, *cookies.clientIds, _deadline)
                                                    .reply.get());
    }
    if (cookies.wmPid) {
        auto answer = AwaitAnswer<xcb_get_property_reply_t>(_connection, *cookies.wmPid, _deadline);
        std::optional<std::uint32_t> announced =
            FirstCardinal(answer.reply.get(), XCB_ATOM_CARDINAL);
        if (!facts.window.processId && announced && *announced > 0) {
            facts.window.processId = static_cast<pid_t>(*announced);
        }
    }
    // A missing WM_CLIENT_MACHINE becomes an empty string.
    facts.window.clientMachine = AwaitText(cookies.clientMachine).value_or("");
    auto wmClass = AwaitAnswer<xcb_get_property_reply_t>(_connection, cookies.wmClass, _deadline);
    // Only the WM_CLASS answer is checked for BadWindow; every request here names the same window.
    facts.gone = wmClass.error == kBadWindow;
    if (std::optional<RawText> names = TextOf(wmClass.reply.get())) {
        std::tie(facts.window.instanceName, facts.window.className) = SplitAtZero(names->bytes);
    }
    if (cookies.netWmName) {
        facts.netWmName =
            TextOf(AwaitAnswer<xcb_get_property_reply_t>(_connection, *cookies.netWmName, _deadline)
                       .reply.get());
    }
    facts.wmName = TextOf(
        AwaitAnswer<xcb_get_property_reply_t>(_connection, cookies.wmName, _deadline).reply.get());
    return facts;
}

// Types are compared by name: an atom such as UTF8_STRING may not have existed when the connection
// was opened, and TEXT or C_STRING may never exist on a server at all.
bool DesktopReader::LearnTypeNames(const WindowFacts& facts) {
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> asked;
    // At most one name request per title; comparing with the first asked keeps two titles of the
    // same uncached type, such as UTF8_STRING for both, to a single request.
    for (const std::optional<RawText>* text : {&facts.netWmName, &facts.wmName}) {
        if (*text && !_atoms.names.contains((*text)->type) &&
            (asked.empty() || asked.front().first != (*text)->type)) {
            asked.emplace_back((*text)->type, xcb_get_atom_name(_c, (*text)->type));
        }
    }
    // A name that gets no reply stays out of the cache, so Named gives an empty type name and the
    // next Read asks again.
    for (const auto& [atom, cookie] : asked) {
        auto answer = AwaitAnswer<xcb_get_atom_name_reply_t>(_connection, cookie, _deadline);
        if (answer.reply) {
            _atoms.names[atom] = std::string(xcb_get_atom_name_name(answer.reply.get()),
                                             xcb_get_atom_name_name_length(answer.reply.get()));
        }
    }
    return !_connection.Failed();
}

std::optional<X11TextProperty> DesktopReader::Named(const std::optional<RawText>& text) const {
    // Nothing when the property was absent; the type name is empty when the atom's name could not
    // be learnt.
    if (!text) {
        return std::nullopt;
    }
    auto name = _atoms.names.find(text->type);
    return X11TextProperty{name != _atoms.names.end() ? name->second : std::string(), text->bytes};
}

std::optional<X11ActiveWindow> DesktopReader::Read(std::uint32_t titleBytes) {
    const std::string& display = _connection.DisplayName();
    // Relearns atoms whenever any of the four is unknown, but only the first two are required to
    // go on; without _NET_WM_PID or _NET_WM_NAME those requests are simply not sent.
    if ((_atoms.supportingWmCheck == XCB_NONE || _atoms.activeWindow == XCB_NONE ||
         _atoms.wmPid == XCB_NONE || _atoms.wmName == XCB_NONE) &&
        !LearnWindowManagerAtoms()) {
        return ConnectionFailed();
    }
    if (_atoms.supportingWmCheck == XCB_NONE || _atoms.activeWindow == XCB_NONE) {
        return NothingActive("No window manager runs on the X server at " + display);
    }

    // Both root properties are sent before either is awaited, so this round costs one trip.
    auto checkCookie = RequestWindowProperty(_c, _connection.Root(), _atoms.supportingWmCheck);
    auto activeCookie = RequestWindowProperty(_c, _connection.Root(), _atoms.activeWindow);
    std::optional<xcb_window_t> check = AwaitWindow(_connection, checkCookie, _deadline);
    std::optional<xcb_window_t> active = AwaitWindow(_connection, activeCookie, _deadline);
    if (_connection.Failed()) {
        return ConnectionFailed();
    }
    // Without a check window no EWMH window manager is running, whatever _NET_ACTIVE_WINDOW still
    // holds.
    if (!check || *check == XCB_NONE) {
        return NothingActive("No window manager runs on the X server at " + display);
    }
    bool named = active && *active != XCB_NONE;

    // The window facts are requested alongside the liveness check, before it is known whether the
    // manager still runs, so both complete in one trip; the facts are thrown away if the check
    // fails.
    auto liveCookie = RequestWindowProperty(_c, *check, _atoms.supportingWmCheck);
    std::optional<WindowCookies> cookies;
    if (named) {
        cookies = RequestWindowFacts(*active, titleBytes);
    }
    std::optional<xcb_window_t> live = AwaitWindow(_connection, liveCookie, _deadline);
    std::optional<WindowFacts> facts;
    if (cookies) {
        facts = AwaitWindowFacts(*cookies);
    }
    if (_connection.Failed()) {
        return ConnectionFailed();
    }
    // The manager counts as live only when its check window's own property names that same window;
    // a destroyed check window answers with an error, which gives nothing and so also differs.
    // This test comes before the `gone` test, so a dead manager's stale window is reported as the
    // manager ending.
    if (live != check) {
        return NothingActive(named ? "The window manager has ended (stale _NET_ACTIVE_WINDOW)"
                                   : "The window manager has ended");
    }
    if (!facts) {
        return NothingActive("The window manager names no active window");
    }
    if (facts->gone) {
        return NothingActive("The active window " + WindowText(*active) + " has gone");
    }
    // Type names are learnt only once the window is known to exist, and only for types not yet
    // cached.
    if (!LearnTypeNames(*facts)) {
        return ConnectionFailed();
    }
    facts->window.netWmName = Named(facts->netWmName);
    facts->window.wmName = Named(facts->wmName);
    return std::move(facts->window);
}

}  // namespace

std::optional<X11ActiveWindow> ReadActiveWindow(X11Connection& connection, X11AtomCache& atoms,
                                                std::uint32_t titleBytes,
                                                X11Connection::Clock::time_point deadline,
                                                X11DesktopFailure& failure) {
    // A new reader for each call; state that lasts beyond the call lives only in `atoms`, the
    // connection and `failure`.
    return DesktopReader(connection, atoms, deadline, failure).Read(titleBytes);
}

}  // namespace nimbrel::port
