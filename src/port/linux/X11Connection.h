#pragma once

// A connection to the X server that a display name names, kept for many conversations. Every wait
// for a reply is bounded: the caller polls the connection's descriptor until its deadline, so a
// stopped (SIGSTOP) server, which still accepts connections but never answers, cannot hold it.
// Only the setup at open cannot be bounded that way, since xcb waits inside xcb_connect_to_fd
// without a limit: there a timer thread shuts the socket down at the deadline, and it ends with the
// setup.
//
// Not synchronised: one thread at a time uses a connection (X11Session hands out turns), which is
// also what lets a poll on the descriptor stand for "my reply may have come".

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace nimbrel::port {

// Local servers answer in well under a millisecond; the bound only has to end a hang.
constexpr std::chrono::milliseconds kX11ConversationBound{1000};

class X11Connection {
  public:
    using Clock = std::chrono::steady_clock;

    // Nothing when the name is no X display, no server listens there, the server refused us or did
    // not complete the setup before the deadline; `failure` then says which, naming the display.
    static std::unique_ptr<X11Connection> Open(const std::string& displayName,
                                               Clock::time_point deadline, std::string& failure);

    struct Key {
        explicit Key() = default;
    };
    X11Connection(Key, std::string displayName, xcb_connection_t* connection);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* Get() const { return _connection; }
    xcb_window_t Root() const { return _root; }
    const std::string& DisplayName() const { return _displayName; }
    // Whether the server has the X-Resource extension. Known from the open on, so that sending one
    // of its requests never waits for the server's word about it.
    bool HasResourceExtension() const { return _hasResourceExtension; }

    // Sends what was requested and takes the reply or the error to request `sequence`, waiting no
    // later than the deadline. False when neither came: the deadline passed or the connection
    // broke, and the connection has failed from then on.
    bool Await(unsigned int sequence, Clock::time_point deadline, void** reply,
               xcb_generic_error_t** error);

    // Whether the connection can still be used: it has not failed, and the server has not closed
    // it since the last conversation. Reads and drops what the server sent meanwhile.
    bool StillOpen();
    // Drops the events read so far. Nobody asks for them, but every client gets some
    // (MappingNotify), and on a connection kept for the process they would pile up.
    void DropEvents();

    bool Failed() const {
        return _timedOut || _broken || xcb_connection_has_error(_connection) != 0;
    }
    // Why it failed, naming the display.
    std::string FailureText() const;

  private:
    bool ReadSetup(int screen, Clock::time_point deadline, std::string& failure);

    const std::string _displayName;
    xcb_connection_t* const _connection;
    xcb_window_t _root = XCB_NONE;
    bool _hasResourceExtension = false;
    bool _timedOut = false;
    bool _broken = false;
};

// "The X server at :1 did not answer within 1000 ms".
std::string X11NotAnsweringText(const std::string& displayName);

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

template <typename Reply>
struct X11Answer {
    XcbPointer<Reply> reply;
    std::uint8_t error = 0;  // the X error code when the server refused the request (3: BadWindow)
};

// The answer to a request sent through xcb's generated function for it, waited for as Await does.
// Neither a reply nor an error when the connection failed meanwhile.
template <typename Reply, typename Cookie>
X11Answer<Reply> AwaitAnswer(X11Connection& connection, Cookie cookie,
                             X11Connection::Clock::time_point deadline) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    X11Answer<Reply> answer;
    if (connection.Await(cookie.sequence, deadline, &reply, &error)) {
        answer.reply.reset(static_cast<Reply*>(reply));
        if (error != nullptr) {
            answer.error = error->error_code;
        }
    }
    std::free(error);
    return answer;
}

}  // namespace nimbrel::port
