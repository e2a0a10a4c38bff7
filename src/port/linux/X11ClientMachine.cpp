/*
 * Decides whether a WM_CLIENT_MACHINE value names this host by case-insensitive comparison. It
 * accepts the empty value, "localhost", the exact name, and either name as the short form of the
 * other.
 */
#include "X11ClientMachine.h"

#include <strings.h>

#include <string>

namespace nimbrel::port {

namespace {

bool SameName(std::string_view one, std::string_view other) {
    return one.size() == other.size() && strncasecmp(one.data(), other.data(), one.size()) == 0;
}

// "desk" of "desk.example.org".
bool IsShortFormOf(std::string_view shortName, std::string_view longName) {
    // "desk" and "desk.example.org" match: the long name has '.' at index 4 and starts with
    // "desk". An empty short name never matches.
    return !shortName.empty() && longName.size() > shortName.size() &&
           longName[shortName.size()] == '.' &&
           SameName(shortName, longName.substr(0, shortName.size()));
}

}  // namespace

bool NamesThisMachine(std::string_view clientMachine, std::string_view hostName) {
    return clientMachine.empty() || SameName(clientMachine, "localhost") ||
           SameName(clientMachine, hostName) || IsShortFormOf(clientMachine, hostName) ||
           IsShortFormOf(hostName, clientMachine);
}

}  // namespace nimbrel::port
