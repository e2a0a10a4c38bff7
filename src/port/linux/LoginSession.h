#pragma once

// The login manager's (logind's) view of the session the process belongs to. Where systemd
// manages the sessions, processes started by the user's service manager (`systemd --user`, and
// the autostart entries of desktops that start them as its units) are in no login session of
// their own: they belong to the user's display session, which logind names.

#include <sys/types.h>
#include <systemd/sd-login.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "KernelAuditSession.h"
#include "SessionStateFile.h"

namespace nimbrel::port {

// What the port asks of the system about the process's session: the real calls unless a test puts
// its own answers in their place. Each member carries the name of the call it stands for.
struct LoginSessionCalls {
    std::function<int(pid_t, char**)> sd_pid_get_session = ::sd_pid_get_session;
    std::function<int(uid_t, char**)> sd_uid_get_display = ::sd_uid_get_display;
    std::function<int(const char*, uid_t*)> sd_session_get_uid = ::sd_session_get_uid;
    std::function<int(const char*, char**)> sd_session_get_type = ::sd_session_get_type;
    std::function<int(const char*, char**)> sd_session_get_seat = ::sd_session_get_seat;
    std::function<int(const char*)> sd_session_is_remote = ::sd_session_is_remote;
    std::function<std::optional<std::string>(const std::string&)> ReadSessionStateFile =
        port::ReadSessionStateFile;
    std::function<std::optional<std::uint32_t>()> ReadKernelAuditSession =
        port::ReadKernelAuditSession;
};

// The real calls; never destroyed.
const LoginSessionCalls& SystemLoginSessionCalls();

struct LoginSession {
    std::string id;
    // Nothing when logind keeps none for the session (it was opened without audit support).
    std::optional<std::uint32_t> auditSessionId;
    uid_t user = 0;
    std::string type;        // "x11", "wayland", "tty", ...; empty when logind gives none
    bool graphical = false;  // of type x11 or wayland
    bool onConsole = false;  // at a seat of this machine and not remote
};

// The process's own login session, else the display session of its real user; nothing where the
// login manager knows neither (no logind, as in containers).
std::optional<LoginSession> FindLoginSession(const LoginSessionCalls& calls);

}  // namespace nimbrel::port
