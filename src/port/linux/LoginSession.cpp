/*
 * Describes the logind session of the process through LoginSessionCalls, which a test can replace.
 * FindLoginSession tries the process's own session first, then the display session of its real
 * user. DescribeSession accepts an id only when it is well formed and logind still knows the id's
 * user; it then fills in the type, the seat and the audit id.
 */
#include "LoginSession.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace nimbrel::port {

namespace {

// Process id 0 asks sd-login about the calling process.
constexpr pid_t kOwnProcess = 0;

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};

// sd-login hands out text the caller frees, and leaves it unset when it has no answer.
std::optional<std::string> TextAnswer(const std::function<int(char**)>& call) {
    char* text = nullptr;
    int result = call(&text);
    // The holder frees the text on every path, including one where the call failed but still set
    // the text.
    std::unique_ptr<char, FreeText> holder(text);
    if (result < 0 || text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

bool IsGraphicalType(const std::string& type) {
    return type == "x11" || type == "wayland";
}

std::optional<LoginSession> DescribeSession(const LoginSessionCalls& calls,
                                            const std::optional<std::string>& id) {
    // A missing or malformed id describes no session.
    if (!id || !IsLoginSessionId(*id)) {
        return std::nullopt;
    }
    const char* name = id->c_str();
    LoginSession session;
    session.id = *id;
    // Fails when logind keeps no state for the id, as for a leftover session scope.
    if (calls.sd_session_get_uid(name, &session.user) < 0) {
        return std::nullopt;
    }
    session.type =
        TextAnswer([&](char** text) { return calls.sd_session_get_type(name, text); }).value_or("");
    session.graphical = IsGraphicalType(session.type);
    std::optional<std::string> seat =
        TextAnswer([&](char** text) { return calls.sd_session_get_seat(name, text); });
    // On the console only with a non-empty seat and sd_session_is_remote returning exactly 0; an
    // error counts as not on the console.
    session.onConsole = seat && !seat->empty() && calls.sd_session_is_remote(name) == 0;
    if (std::optional<std::string> state = calls.ReadSessionStateFile(*id)) {
        // Without a state file, auditSessionId stays empty.
        session.auditSessionId = ParseAuditSessionId(*state);
    }
    return session;
}

}  // namespace

const LoginSessionCalls& SystemLoginSessionCalls() {
    // Allocated and never destroyed.
    static const LoginSessionCalls& calls = *new LoginSessionCalls();
    return calls;
}

std::optional<LoginSession> FindLoginSession(const LoginSessionCalls& calls) {
    std::optional<std::string> own =
        TextAnswer([&](char** text) { return calls.sd_pid_get_session(kOwnProcess, text); });
    if (std::optional<LoginSession> session = DescribeSession(calls, own)) {
        return session;
    }
    // Used when the process has no session of its own, or one that logind does not know, as for
    // processes of the user's service manager.
    std::optional<std::string> display =
        TextAnswer([&](char** text) { return calls.sd_uid_get_display(getuid(), text); });
    return DescribeSession(calls, display);
}

}  // namespace nimbrel::port
