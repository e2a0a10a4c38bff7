/*
 * Turns the parsed command line into one helper socket path, or into an exit status and a message
 * when no helper fits. A socket path or session id given on the command line is returned
 * unchecked, and the connection later reports whether anything is there. The browser target keeps
 * only sockets whose owner may be talked to and whose helper process is alive, and needs exactly
 * one. The own-session target tries this login session's socket first, then falls back to the
 * single reachable socket of another login session and says which one it took.
 */
#include "SocketChoice.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "ExitStatus.h"
#include "HelperSockets.h"
#include "SocketListing.h"
#include "platform/AuditSession.h"
#include "service/RunModeSelection.h"

namespace nimbrel::query {

namespace {

// A path that cannot be looked at (a folder closed to this user) is left to the connection, which
// tells "not allowed" apart.
bool MayExist(const std::string& path) {
    struct stat status {};
    // lstat looks at the path itself without following a final symbolic link. Any failure other
    // than ENOENT or ENOTDIR counts as "may exist": EACCES on a closed folder returns true, so the
    // own path is still tried.
    return lstat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

template <typename Socket>
std::vector<Socket> Reachable(const std::vector<Socket>& sockets) {
    std::vector<Socket> reachable;
    // The kept sockets stay in the order they were found, so the lists in messages follow that
    // order.
    std::copy_if(sockets.begin(), sockets.end(), std::back_inserter(reachable),
                 [](const Socket& socket) { return MayTalkTo(socket.owner); });
    return reachable;
}

// Root may talk to every helper, anyone else only to their own.
std::string OfWhomMayBeTalkedTo() {
    // For root the suffix is empty and a message reads "no other login session has one"; for
    // anyone else it reads " of user NAME".
    return getuid() == 0 ? "" : " of user " + UserName(getuid());
}

SocketChoice ChooseOwnSession() {
    std::optional<std::int32_t> ownId = platform::GetAuditSessionIdentifier();
    // With no audit session id the path stays empty, so the check below skips straight to the
    // fallback.
    const std::string ownPath = ownId ? service::UserSessionSocketPath(*ownId) : std::string();
    if (!ownPath.empty() && MayExist(ownPath)) {
        return {ownPath, kAnswered, ""};
    }
    // This text starts every message below, whether no helper was chosen or another session's
    // helper was taken.
    const std::string missing =
        ownId ? "no helper socket at " + ownPath
              : std::string("this process's login session is unknown, so it has no helper");
    // From an SSH login the own session is not the desktop's: the desktop's helper is then the
    // one session helper of this user.
    std::vector<SessionSocket> candidates = Reachable(FindSessionSockets());
    if (candidates.empty()) {
        return {std::nullopt, kNoHelper,
                missing + ", and no other login session" + OfWhomMayBeTalkedTo() + " has one"};
    }
    // With two or more candidates none is guessed; the caller gets kSeveralHelpers and a list to
    // pick from with --session.
    if (candidates.size() > 1) {
        return {std::nullopt, kSeveralHelpers,
                missing + "; the helpers of several other login sessions would do:\n" +
                    SessionSocketLines(candidates) + "name one with --session ID"};
    }
    const SessionSocket& only = candidates.front();
    return {only.path, kAnswered,
            missing + "; talking to the helper of login session " + std::to_string(only.sessionId) +
                " (user " + UserName(only.owner) + ")"};
}

SocketChoice ChooseBrowserHelper() {
    std::vector<BrowserSocket> running;
    for (const BrowserSocket& socket : Reachable(FindBrowserSockets())) {
        // Socket files whose helper process has exited are dropped here, so a leftover file
        // neither answers nor counts toward "several".
        if (IsProcessAlive(socket.helperPid)) {
            running.push_back(socket);
        }
    }
    if (running.empty()) {
        return {std::nullopt, kNoHelper,
                "no browser-hosted helper" + OfWhomMayBeTalkedTo() +
                    " is running (nimbrel-query --browser lists every socket file)"};
    }
    if (running.size() > 1) {
        return {std::nullopt, kSeveralHelpers,
                "several browser-hosted helpers are running:\n" + BrowserSocketLines(running) +
                    "name one with --socket PATH"};
    }
    return {running.front().path, kAnswered, ""};
}

}  // namespace

SocketChoice ChooseSocket(const Options& options) {
    switch (options.target) {
        case Target::Socket:
            // Neither this path nor the session path below is checked here; a missing file shows
            // up as an exchange outcome.
            return {options.socketPath, kAnswered, ""};
        case Target::Session:
            return {service::UserSessionSocketPath(options.sessionId), kAnswered, ""};
        case Target::Browser:
            return ChooseBrowserHelper();
        case Target::OwnSession:
            break;
    }
    // OwnSession leaves the switch rather than returning inside it, so the own-session choice is
    // also what any unlisted target gets.
    return ChooseOwnSession();
}

}  // namespace nimbrel::query
