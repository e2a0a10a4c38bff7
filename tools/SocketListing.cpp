/*
 * Formats helper sockets as aligned text lines for error messages and the browser listing. Each
 * cell is padded to one less than its column width and then always followed by one blank. With
 * width 20, "session 7" (9 characters) becomes 19 characters plus a blank; a 25-character text
 * stays whole and gets its blank, pushing the later columns right.
 */
#include "SocketListing.h"

#include <iomanip>
#include <sstream>

namespace nimbrel::query {

namespace {

constexpr int kSessionColumn = 20;
constexpr int kProcessColumn = 18;
constexpr int kUserColumn = 12;

std::string ProcessText(long pid) {
    // Whether the process lives is asked again while formatting, so a listing marks the helpers
    // that have exited as gone.
    return std::to_string(pid) + (IsProcessAlive(pid) ? " (alive)" : " (gone)");
}

// A text padded to its column, with at least one blank after it however long it is.
void Cell(std::ostringstream& line, const std::string& text, int width) {
    line << std::left << std::setw(width - 1) << text << ' ';
}

}  // namespace

std::string SessionSocketLines(const std::vector<SessionSocket>& sockets) {
    std::ostringstream lines;
    for (const SessionSocket& socket : sockets) {
        lines << "  ";
        Cell(lines, "session " + std::to_string(socket.sessionId), kSessionColumn);
        // The user cell uses the session column's width of 20 as well.
        Cell(lines, "user " + UserName(socket.owner), kSessionColumn);
        lines << socket.path << "\n";
    }
    return lines.str();
}

std::string BrowserSocketLines(const std::vector<BrowserSocket>& sockets,
                               const std::string& indent) {
    std::ostringstream lines;
    // The header takes the same indent as the rows; the bare listing passes an empty indent.
    lines << indent;
    Cell(lines, "BROWSER PID", kProcessColumn);
    Cell(lines, "HELPER PID", kProcessColumn);
    Cell(lines, "USER", kUserColumn);
    lines << "SOCKET\n";
    for (const BrowserSocket& socket : sockets) {
        lines << indent;
        Cell(lines, ProcessText(socket.browserPid), kProcessColumn);
        Cell(lines, ProcessText(socket.helperPid), kProcessColumn);
        Cell(lines, UserName(socket.owner), kUserColumn);
        lines << socket.path << "\n";
    }
    return lines.str();
}

}  // namespace nimbrel::query
