/*
 * Opens an xcb connection to an X display with every step bounded by a deadline. Open parses the
 * display name, connects the socket and looks up an MIT-MAGIC-COOKIE-1 for it in the Xauthority
 * file. It then runs xcb's setup while a SetupTimer stands ready to shut the socket down at the
 * deadline, and ReadSetup picks the screen and makes one bounded round trip. Afterwards, Await
 * waits for single replies with a bounded poll and records a timeout or a broken stream in
 * _timedOut and _broken, which FailureText turns into a message.
 */
#include "X11Connection.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <xcb/res.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "PollDeadline.h"
#include "UniqueFd.h"
#include "X11Socket.h"

namespace nimbrel::port {

namespace {

using Clock = X11Connection::Clock;

struct XauthDeleter {
    void operator()(Xauth* entry) const { XauDisposeAuth(entry); }
};
using XauthEntry = std::unique_ptr<Xauth, XauthDeleter>;

// xcb_connect_to_fd authenticates only with what it is given, so the Xauthority file is read here.
XauthEntry FindCookie(const X11AuthorityAddress& authority, int display) {
    // Only this one authorization type is asked for, so a cookie of another kind is never
    // returned.
    char protocol[] = "MIT-MAGIC-COOKIE-1";  // libXau takes the names as char**
    char* types[] = {protocol};
    const int typeLengths[] = {static_cast<int>(sizeof protocol - 1)};
    // The Xauthority entry names the display by its number as decimal text, so display 0 is looked
    // up as "0".
    std::string number = std::to_string(display);
    return XauthEntry(XauGetBestAuthByAddr(
        authority.family, static_cast<unsigned short>(authority.address.size()),
        authority.address.data(), static_cast<unsigned short>(number.size()), number.data(), 1,
        types, typeLengths));
}

std::string AuthorityFileName() {
    const char* name = XauFileName();
    return name != nullptr ? name : "no Xauthority file";
}

std::string RefusedText(const std::string& displayName, bool hadCookie) {
    return "The X server at " + displayName + " refused the connection " +
           (hadCookie ? "with the cookie from " : "without a cookie (none for it in ") +
           AuthorityFileName() + (hadCookie ? "" : ")");
}

// Shuts a socket down at a deadline unless stopped before. The only thread the connection ever
// starts, and only for the setup.
class SetupTimer {
  public:
    // The duplicate descriptor refers to the same socket, so shutting it down also ends xcb's
    // reads on its own copy.
    SetupTimer(int fd, Clock::time_point deadline)
        : _watched(fcntl(fd, F_DUPFD_CLOEXEC, 0)), _deadline(deadline) {}

    // Without the duplicate or a thread there is no bound, and the setup is not attempted.
    bool Start() {
        if (!_watched.Valid()) {
            return false;
        }
        try {
            _thread = std::thread(&SetupTimer::Watch, this);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // True when the deadline cut the socket.
    bool Stop() {
        {
            std::lock_guard lock(_mutex);
            _stopped = true;
        }
        _changed.notify_all();
        if (_thread.joinable()) {
            _thread.join();
        }
        // Read after the join, so the watcher has finished writing it.
        return _cut;
    }

  private:
    void Watch() {
        std::unique_lock lock(_mutex);
        // wait_until with a predicate returns false only when the deadline passed while _stopped
        // was still false.
        if (!_changed.wait_until(lock, _deadline, [this] { return _stopped; })) {
            shutdown(_watched.Get(), SHUT_RDWR);
            _cut = true;
        }
    }

    UniqueFd _watched;  // a duplicate: xcb closes its own descriptor when the setup fails
    const Clock::time_point _deadline;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _stopped = false;
    bool _cut = false;
    std::thread _thread;
};

struct SetupResult {
    xcb_connection_t* connection = nullptr;
    bool cut = false;
};

// Returns no connection only when the timer cannot start, which happens before the descriptor is
// handed to xcb.
SetupResult SetUpBefore(X11Socket socket, const Xauth* cookie, Clock::time_point deadline) {
    SetupTimer timer(socket.fd.Get(), deadline);
    if (!timer.Start()) {
        return {};
    }
    xcb_auth_info_t authInfo{};
    if (cookie != nullptr) {
        authInfo = {cookie->name_length, cookie->name, cookie->data_length, cookie->data};
    }
    xcb_connection_t* connection =
        xcb_connect_to_fd(socket.fd.Release(), cookie != nullptr ? &authInfo : nullptr);
    bool cut = timer.Stop();
    return {connection, cut};
}

}  // namespace

std::string X11NotAnsweringText(const std::string& displayName) {
    return "The X server at " + displayName + " did not answer within " +
           std::to_string(kX11ConversationBound.count()) + " ms";
}

X11Connection::X11Connection(Key, std::string displayName, xcb_connection_t* connection)
    : _displayName(std::move(displayName)), _connection(connection) {}

X11Connection::~X11Connection() {
    xcb_disconnect(_connection);
}

std::unique_ptr<X11Connection> X11Connection::Open(const std::string& displayName,
                                                   Clock::time_point deadline,
                                                   std::string& failure) {
    std::optional<X11DisplayAddress> address = ParseX11Display(displayName);
    if (!address) {
        failure = "DISPLAY=" + displayName + " does not name an X display";
        return nullptr;
    }
    X11SocketFailure socketFailure;
    std::optional<X11Socket> socket = ConnectX11Socket(*address, deadline, socketFailure);
    if (!socket) {
        // unanswered separates a socket that did not connect in time from one that failed with a
        // reason.
        failure = socketFailure.unanswered
                      ? X11NotAnsweringText(displayName)
                      : "No X server at " + displayName + ": " + socketFailure.text;
        return nullptr;
    }
    XauthEntry cookie = FindCookie(socket->authority, address->display);
    SetupResult setup = SetUpBefore(std::move(*socket), cookie.get(), deadline);
    if (setup.connection == nullptr) {
        failure = "No thread to bound the setup of a connection to " + displayName;
        return nullptr;
    }
    // Wrapped before the checks below so that each early return still disconnects it through the
    // destructor.
    auto connection = std::make_unique<X11Connection>(Key{}, displayName, setup.connection);
    // Checked before Failed, so a setup cut by the deadline is reported as no answer rather than
    // as a refusal.
    if (setup.cut) {
        failure = X11NotAnsweringText(displayName);
        return nullptr;
    }
    if (connection->Failed()) {
        failure = RefusedText(displayName, cookie != nullptr);
        return nullptr;
    }
    if (!connection->ReadSetup(address->screen, deadline, failure)) {
        return nullptr;
    }
    return connection;
}

bool X11Connection::ReadSetup(int screen, Clock::time_point deadline, std::string& failure) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(_connection));
    // Skips to the numbered screen. Asking for screen 2 of a server with one screen leaves rem at
    // 0, which fails below.
    for (int skipped = 0; skipped < screen && screens.rem > 0; ++skipped) {
        xcb_screen_next(&screens);
    }
    if (screens.rem <= 0) {
        failure = "The X server at " + _displayName + " has no screen " + std::to_string(screen);
        return false;
    }
    _root = screens.data->root;
    // xcb asks the server about an extension the first time one of its requests is sent and then
    // waits without a bound; asked here, the answer is in before the round trip below ends.
    xcb_prefetch_extension_data(_connection, &xcb_res_id);
    // GetInputFocus serves as a cheap request whose reply shows the server answers within the
    // deadline.
    if (!AwaitAnswer<xcb_get_input_focus_reply_t>(*this, xcb_get_input_focus(_connection), deadline)
             .reply) {
        failure = FailureText();
        return false;
    }
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(_connection, &xcb_res_id);
    _hasResourceExtension = resource != nullptr && resource->present != 0;
    return true;
}

bool X11Connection::Await(unsigned int sequence, Clock::time_point deadline, void** reply,
                          xcb_generic_error_t** error) {
    *reply = nullptr;
    *error = nullptr;
    // xcb_flush gives 0 or less on a connection error. Without the flush, the request could still
    // sit in xcb's buffer while the poll below waits for its reply.
    if (Failed() || xcb_flush(_connection) <= 0) {
        return false;
    }
    for (;;) {
        // Reads whatever has come without waiting; xcb answers 1 with nothing on a broken stream.
        if (xcb_poll_for_reply(_connection, sequence, reply, error) != 0) {
            return *reply != nullptr || *error != nullptr;
        }
        if (Failed()) {
            return false;
        }
        // A 0 from WaitForEvents loops back to read what came; ETIMEDOUT and any other value end
        // the wait with the matching flag set.
        const int waited = WaitForEvents(xcb_get_file_descriptor(_connection), POLLIN, deadline);
        if (waited == ETIMEDOUT) {
            _timedOut = true;
            return false;
        }
        if (waited != 0) {
            _broken = true;
            return false;
        }
    }
}

bool X11Connection::StillOpen() {
    if (Failed()) {
        return false;
    }
    // A zero timeout checks for input without waiting.
    pollfd entry{xcb_get_file_descriptor(_connection), POLLIN, 0};
    if (poll(&entry, 1, 0) > 0) {
        // A closed stream reads as an error; anything else that came is events.
        while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
            std::free(event);
        }
    }
    return !Failed();
}

void X11Connection::DropEvents() {
    // Takes only events that xcb has already read into its queue, without reading the socket, and
    // frees each, since xcb hands events over in memory that the caller must free.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(_connection)) {
        std::free(event);
    }
}

std::string X11Connection::FailureText() const {
    // A timeout recorded by Await is named as such; every other failure reads as a lost
    // connection.
    if (_timedOut) {
        return X11NotAnsweringText(_displayName);
    }
    return "Lost the connection to the X server at " + _displayName;
}

}  // namespace nimbrel::port
