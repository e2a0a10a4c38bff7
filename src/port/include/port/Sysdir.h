#pragma once

// The search-path enumeration. Linux has no such service: the user domain's folders are given below
// "~/Library" (tilde kept, as the platform does), the local domain's below ROOT/Library, where ROOT
// is
// "/" unless NIMBREL_LOCAL_DOMAIN_ROOT names another directory (tests, installs without root).

enum sysdir_search_path_directory_t {
    SYSDIR_DIRECTORY_LIBRARY = 5,
    SYSDIR_DIRECTORY_CACHES = 13,
    SYSDIR_DIRECTORY_APPLICATION_SUPPORT = 14,
};

enum sysdir_search_path_domain_mask_t {
    SYSDIR_DOMAIN_MASK_USER = 1,
    SYSDIR_DOMAIN_MASK_LOCAL = 2,
    SYSDIR_DOMAIN_MASK_NETWORK = 4,
    SYSDIR_DOMAIN_MASK_SYSTEM = 8,
    SYSDIR_DOMAIN_MASK_ALL = 0x0ffff,
};

using sysdir_search_path_enumeration_state = unsigned int;

// The environment variable that moves the local domain.
#define NIMBREL_LOCAL_DOMAIN_ROOT_VARIABLE "NIMBREL_LOCAL_DOMAIN_ROOT"

sysdir_search_path_enumeration_state sysdir_start_search_path_enumeration(
    sysdir_search_path_directory_t directory, sysdir_search_path_domain_mask_t domainMask);

// Writes the next path into `path` (at least PATH_MAX bytes) and returns the next state; 0 at the
// end.
sysdir_search_path_enumeration_state sysdir_get_next_search_path_enumeration(
    sysdir_search_path_enumeration_state state, char* path);
