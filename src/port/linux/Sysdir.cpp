/*
 * Enumerates the Library folders of the user and local domains and keeps the whole enumeration in
 * one integer: the directory kind sits in the low byte, the domains still to visit above it, and a
 * marker bit at the top. Each next call writes one path and returns the state with that domain
 * removed; 0 means the enumeration is done or unsupported.
 */
#include "port/Sysdir.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The state packs the directory kind, the remaining domain mask and a marker bit, so that a running
// enumeration is never 0.
constexpr unsigned int kRunning = 0x80000000u;
constexpr unsigned int kDomainShift = 8;
constexpr unsigned int kDirectoryMask = 0xffu;
constexpr unsigned int kKnownDomains = SYSDIR_DOMAIN_MASK_USER | SYSDIR_DOMAIN_MASK_LOCAL;

const char* RelativeFolder(unsigned int directory) {
    switch (directory) {
        case SYSDIR_DIRECTORY_LIBRARY:
            return "Library";
        case SYSDIR_DIRECTORY_CACHES:
            return "Library/Caches";
        case SYSDIR_DIRECTORY_APPLICATION_SUPPORT:
            return "Library/Application Support";
        default:
            return nullptr;
    }
}

std::string LocalDomainRoot() {
    const char* root = std::getenv(NIMBREL_LOCAL_DOMAIN_ROOT_VARIABLE);
    // An unset or empty root becomes /; a trailing slash is added when missing, so /opt gives
    // /opt/Library.
    std::string text = root != nullptr && *root != '\0' ? root : "/";
    if (text.back() != '/') {
        text += '/';
    }
    return text;
}

}  // namespace

sysdir_search_path_enumeration_state sysdir_start_search_path_enumeration(
    sysdir_search_path_directory_t directory, sysdir_search_path_domain_mask_t domainMask) {
    // Domains other than user and local are dropped; with none left, or with an unknown directory,
    // there is nothing to enumerate.
    unsigned int domains = static_cast<unsigned int>(domainMask) & kKnownDomains;
    if (RelativeFolder(directory) == nullptr || domains == 0) {
        return 0;
    }
    return kRunning | (domains << kDomainShift) | static_cast<unsigned int>(directory);
}

sysdir_search_path_enumeration_state sysdir_get_next_search_path_enumeration(
    sysdir_search_path_enumeration_state state, char* path) {
    if ((state & kRunning) == 0 || path == nullptr) {
        return 0;
    }
    unsigned int directory = state & kDirectoryMask;
    unsigned int domains = (state >> kDomainShift) & kKnownDomains;
    const char* folder = RelativeFolder(directory);
    if (folder == nullptr || domains == 0) {
        return 0;
    }
    // The platform enumerates the user domain before the local one.
    unsigned int domain = (domains & SYSDIR_DOMAIN_MASK_USER) != 0 ? SYSDIR_DOMAIN_MASK_USER
                                                                   : SYSDIR_DOMAIN_MASK_LOCAL;
    // The user path keeps a literal ~/ that is not expanded here. With both domains, the first
    // call gives ~/Library/Caches and leaves local, the second gives the local root's
    // Library/Caches and leaves none, and the third returns 0.
    std::string result =
        (domain == SYSDIR_DOMAIN_MASK_USER ? std::string("~/") : LocalDomainRoot()) + folder;
    // path must hold PATH_MAX bytes; a result that does not fit ends the enumeration rather than
    // being cut.
    if (result.size() >= PATH_MAX) {
        return 0;
    }
    std::memcpy(path, result.c_str(), result.size() + 1);
    unsigned int remaining = domains & ~domain;
    return kRunning | (remaining << kDomainShift) | directory;
}
