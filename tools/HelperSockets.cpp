/*
 * Finds helper sockets by scanning the one folder where the helper forms their paths. NumbersIn
 * pulls the digit runs out of each entry's name. A recogniser rebuilds the path the helper would
 * form from those numbers and keeps the entry only when that path equals the real one and lstat
 * shows a socket, whose owner it records. The results are then sorted. The last functions answer
 * the client's questions about a found helper: whether a process lives, whether the peer rule
 * admits this user, and a user's name.
 */
#include "HelperSockets.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "service/PeerRule.h"
#include "service/RunModeSelection.h"

namespace nimbrel::query {

namespace {

// The helper forms every socket path in one folder.
std::filesystem::path SocketFolder() {
    // Session 0 serves only to obtain the folder; the file name is dropped.
    return std::filesystem::path(service::UserSessionSocketPath(0)).parent_path();
}

// Every run of digits in `name`, a '-' right before it taken as its sign; nothing when a run does
// not fit. Which runs make a helper's socket name is settled by forming the name again from them.
std::optional<std::vector<long long>> NumbersIn(std::string_view name) {
    std::vector<long long> numbers;
    for (std::size_t start = 0; start < name.size();) {
        if (!std::isdigit(static_cast<unsigned char>(name[start]))) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) {
            ++end;
        }
        // Example: "a7-42" yields 7 and -42; a run too large for long long makes from_chars fail,
        // and the whole name is skipped.
        const std::size_t from = start > 0 && name[start - 1] == '-' ? start - 1 : start;
        long long value = 0;
        if (std::from_chars(name.data() + from, name.data() + end, value).ec != std::errc()) {
            return std::nullopt;
        }
        numbers.push_back(value);
        start = end;
    }
    return numbers;
}

std::optional<uid_t> SocketOwner(const std::string& path) {
    struct stat status {};
    // lstat does not follow links, so a link placed under a socket's name is not taken for a
    // socket.
    if (lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return std::nullopt;
    }
    return status.st_uid;
}

std::optional<SessionSocket> AsSessionSocket(const std::string& path,
                                             const std::vector<long long>& numbers) {
    // Exactly one number, and it must fit a 32-bit session id; other names are not session
    // sockets.
    if (numbers.size() != 1 || numbers[0] < INT32_MIN || numbers[0] > INT32_MAX) {
        return std::nullopt;
    }
    const auto sessionId = static_cast<std::int32_t>(numbers[0]);
    // Rebuilding the path and comparing whole paths rejects names that merely contain the right
    // numbers.
    if (service::UserSessionSocketPath(sessionId) != path) {
        return std::nullopt;
    }
    std::optional<uid_t> owner = SocketOwner(path);
    if (!owner) {
        return std::nullopt;
    }
    return SessionSocket{path, sessionId, *owner};
}

std::optional<BrowserSocket> AsBrowserSocket(const std::string& path,
                                             const std::vector<long long>& numbers) {
    // Two numbers, browser pid then helper pid, each checked against LONG_MAX before the cast.
    if (numbers.size() != 2 || numbers[0] > LONG_MAX || numbers[1] > LONG_MAX) {
        return std::nullopt;
    }
    const auto browserPid = static_cast<long>(numbers[0]);
    const auto helperPid = static_cast<long>(numbers[1]);
    if (service::NativeMessagingSocketPath(browserPid, helperPid) != path) {
        return std::nullopt;
    }
    std::optional<uid_t> owner = SocketOwner(path);
    if (!owner) {
        return std::nullopt;
    }
    return BrowserSocket{path, browserPid, helperPid, *owner};
}

// The sockets in the folder whose names `recognise` accepts, in the order `before` gives.
template <typename Socket, typename Recognise, typename Before>
std::vector<Socket> FindSockets(Recognise recognise, Before before) {
    std::vector<Socket> sockets;
    std::error_code error;
    std::filesystem::directory_iterator entry(SocketFolder(), error);
    // A folder that cannot be opened or read stops the scan, which returns what it found, possibly
    // nothing.
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::optional<std::vector<long long>> numbers =
            NumbersIn(entry->path().filename().native());
        if (!numbers) {
            continue;
        }
        if (std::optional<Socket> socket = recognise(entry->path().native(), *numbers)) {
            sockets.push_back(*socket);
        }
    }
    std::sort(sockets.begin(), sockets.end(), before);
    return sockets;
}

}  // namespace

std::vector<SessionSocket> FindSessionSockets() {
    return FindSockets<SessionSocket>(
        AsSessionSocket,
        [](const SessionSocket& a, const SessionSocket& b) { return a.sessionId < b.sessionId; });
}

std::vector<BrowserSocket> FindBrowserSockets() {
    return FindSockets<BrowserSocket>(
        AsBrowserSocket, [](const BrowserSocket& a, const BrowserSocket& b) {
            return std::pair(a.browserPid, a.helperPid) < std::pair(b.browserPid, b.helperPid);
        });
}

bool IsProcessAlive(long pid) {
    // kill() reads 0 and negative ids as process groups.
    if (pid <= 0 || pid > INT_MAX) {
        return false;
    }
    // Ids above INT_MAX would not survive the cast to pid_t. Signal 0 only checks the process;
    // EPERM means it exists but belongs to a user this one may not signal.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool MayTalkTo(uid_t helperUser) {
    // Uses the real user id of this process.
    return service::IsPeerAdmitted(getuid(), helperUser);
}

std::string UserName(uid_t user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A missing entry, a failed lookup or an entry larger than the 16 KiB buffer all give the
    // decimal id.
    if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(user);
    }
    return entry.pw_name;
}

}  // namespace nimbrel::query
