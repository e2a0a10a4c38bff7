#pragma once

// The login manager as a test sets it up, reached through the port's login-session seam: the
// answers sd-login would give, logind's session state files and the kernel's audit session.

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "LoginSession.h"

namespace nimbrel::testing {

struct FakeLoginSessionState {
    uid_t user = 0;
    std::optional<std::string> type;
    std::optional<std::string> seat;
    std::optional<bool> remote;
    // The text of /run/systemd/sessions/<id>; nothing when it cannot be read.
    std::optional<std::string> stateFile;
};

struct FakeLoginManager {
    // The session named by the process's cgroup, whether or not logind keeps state for it.
    std::optional<std::string> ownSession;
    // The users' display sessions, by uid.
    std::map<uid_t, std::string> displaySessions;
    // The sessions logind keeps state for.
    std::map<std::string, FakeLoginSessionState> sessions;
    std::optional<std::uint32_t> kernelAuditSession = 4294967295U;

    // Refers to this object, which must outlive the calls.
    port::LoginSessionCalls Calls() const {
        port::LoginSessionCalls calls;
        calls.sd_pid_get_session = [this](pid_t pid, char** session) {
            return pid == 0 ? Text(ownSession, session) : -EINVAL;
        };
        calls.sd_uid_get_display = [this](uid_t user, char** session) {
            auto found = displaySessions.find(user);
            return Text(
                found != displaySessions.end() ? std::optional(found->second) : std::nullopt,
                session);
        };
        calls.sd_session_get_uid = [this](const char* id, uid_t* user) {
            const FakeLoginSessionState* state = Find(id);
            if (state == nullptr) {
                return -ENXIO;
            }
            *user = state->user;
            return 0;
        };
        calls.sd_session_get_type = [this](const char* id, char** type) {
            const FakeLoginSessionState* state = Find(id);
            return state == nullptr ? -ENXIO : Text(state->type, type);
        };
        calls.sd_session_get_seat = [this](const char* id, char** seat) {
            const FakeLoginSessionState* state = Find(id);
            return state == nullptr ? -ENXIO : Text(state->seat, seat);
        };
        calls.sd_session_is_remote = [this](const char* id) {
            const FakeLoginSessionState* state = Find(id);
            return state == nullptr ? -ENXIO : !state->remote ? -ENODATA : *state->remote ? 1 : 0;
        };
        calls.ReadSessionStateFile = [this](const std::string& id) {
            const FakeLoginSessionState* state = Find(id.c_str());
            return state == nullptr ? std::nullopt : state->stateFile;
        };
        calls.ReadKernelAuditSession = [this]() { return kernelAuditSession; };
        return calls;
    }

  private:
    const FakeLoginSessionState* Find(const char* id) const {
        auto found = sessions.find(id);
        return found != sessions.end() ? &found->second : nullptr;
    }

    // sd-login's way: a copy the caller frees, or -ENODATA and the output left alone.
    static int Text(const std::optional<std::string>& value, char** output) {
        if (!value) {
            return -ENODATA;
        }
        *output = strdup(value->c_str());
        return *output != nullptr ? 0 : -ENOMEM;
    }
};

}  // namespace nimbrel::testing
