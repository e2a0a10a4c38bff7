#include "X11Connection.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "X11Socket.h"

namespace nimbrel::port {

namespace {

struct XauthDeleter {
    void operator()(Xauth* entry) const { XauDisposeAuth(entry); }
};
using XauthEntry = std::unique_ptr<Xauth, XauthDeleter>;

// xcb_connect_to_fd authenticates only with what it is given, so the Xauthority file is read here.
XauthEntry FindCookie(const X11AuthorityAddress& authority, int display) {
    char protocol[] = "MIT-MAGIC-COOKIE-1";  // libXau takes the names as char**
    char* types[] = {protocol};
    const int typeLengths[] = {static_cast<int>(sizeof protocol - 1)};
    std::string number = std::to_string(display);
    return XauthEntry(XauGetBestAuthByAddr(
        authority.family, static_cast<unsigned short>(authority.address.size()),
        authority.address.data(), static_cast<unsigned short>(number.size()), number.data(), 1,
        types, typeLengths));
}

}  // namespace

X11Connection::X11Connection(Key, std::string displayName,
                             std::chrono::steady_clock::time_point deadline, UniqueFd watchedSocket)
    : _displayName(std::move(displayName)),
      _deadline(deadline),
      _watchedSocket(std::move(watchedSocket)) {}

X11Connection::~X11Connection() {
    {
        std::lock_guard lock(_mutex);
        _done = true;
    }
    _finished.notify_all();
    if (_watchdog.joinable()) {
        _watchdog.join();
    }
    if (_connection != nullptr) {
        xcb_disconnect(_connection);
    }
}

std::unique_ptr<X11Connection> X11Connection::Open(std::chrono::milliseconds bound) {
    const char* displayName = std::getenv("DISPLAY");
    std::optional<X11DisplayAddress> address =
        ParseX11Display(displayName != nullptr ? displayName : "");
    if (!address) {
        return nullptr;
    }
    auto deadline = std::chrono::steady_clock::now() + bound;
    std::optional<X11Socket> socket = ConnectX11Socket(*address, deadline);
    if (!socket) {
        return nullptr;
    }
    UniqueFd watched(fcntl(socket->fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!watched.Valid()) {
        return nullptr;
    }
    auto connection =
        std::make_unique<X11Connection>(Key{}, displayName, deadline, std::move(watched));
    if (!connection->StartWatchdog()) {
        return nullptr;
    }

    XauthEntry cookie = FindCookie(socket->authority, address->display);
    xcb_auth_info_t authInfo{};
    if (cookie) {
        authInfo = {cookie->name_length, cookie->name, cookie->data_length, cookie->data};
    }
    connection->_connection = xcb_connect_to_fd(socket->fd.Release(), cookie ? &authInfo : nullptr);
    if (connection->Failed()) {
        return nullptr;
    }

    xcb_screen_iterator_t screens =
        xcb_setup_roots_iterator(xcb_get_setup(connection->_connection));
    for (int skipped = 0; skipped < address->screen && screens.rem > 0; ++skipped) {
        xcb_screen_next(&screens);
    }
    if (screens.rem <= 0) {
        return nullptr;
    }
    connection->_root = screens.data->root;
    return connection;
}

bool X11Connection::StartWatchdog() {
    try {
        _watchdog = std::thread(&X11Connection::Watch, this);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void X11Connection::Watch() {
    std::unique_lock lock(_mutex);
    if (!_finished.wait_until(lock, _deadline, [this] { return _done; })) {
        shutdown(_watchedSocket.Get(), SHUT_RDWR);
    }
}

}  // namespace nimbrel::port
