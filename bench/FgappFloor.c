/* The least work that answers "get-fgapp" on X11, as the floor that the helper's own cost is
 * compared with: one connection kept open, the atoms and the X-Resource extension asked for once,
 * then per query the same reads as the helper in two pipelined rounds (the root window's
 * _NET_SUPPORTING_WM_CHECK and _NET_ACTIVE_WINDOW; then the check window's own check, the active
 * window's client pid, _NET_WM_PID, WM_CLIENT_MACHINE, WM_CLASS, _NET_WM_NAME and WM_NAME) and the
 * readlink of /proc/PID/exe. It waits without a bound and decodes nothing: a floor, not a client.
 * Prints one line:
 *   queries=N p50_us=... p99_us=... failures=N answer=NAME,PID,TITLE
 * Usage: nimbrel_fgapp_floor QUERIES   (DISPLAY names the server) */

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

enum { kWarmUpQueries = 200, kTitleUnits = 1026, kMachineUnits = 64, kClassUnits = 256 };

struct Atoms {
    xcb_atom_t check, active, pid, name;
};

struct Answer {
    char name[PATH_MAX];
    int pid;
    char title[4 * kTitleUnits + 1];
};

static xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = reply != NULL ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

static xcb_get_property_cookie_t Property(xcb_connection_t* c, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type, uint32_t units) {
    return xcb_get_property(c, 0, window, property, type, 0, units);
}

static uint32_t FirstWord(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, NULL);
    uint32_t value = 0;
    if (reply != NULL && reply->format == 32 && reply->value_len >= 1) {
        memcpy(&value, xcb_get_property_value(reply), sizeof value);
    }
    free(reply);
    return value;
}

/* The property's bytes into `text` (zero-terminated, cut to fit); 0 when it is absent or empty. */
static int Text(xcb_connection_t* c, xcb_get_property_cookie_t cookie, char* text, size_t size) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, NULL);
    size_t length = 0;
    if (reply != NULL && reply->format == 8) {
        length = (size_t)xcb_get_property_value_length(reply);
        if (length >= size) {
            length = size - 1;
        }
        memcpy(text, xcb_get_property_value(reply), length);
    }
    text[length] = '\0';
    free(reply);
    return length > 0;
}

static int ResourcePid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie) {
    xcb_res_query_client_ids_reply_t* reply = xcb_res_query_client_ids_reply(c, cookie, NULL);
    int pid = 0;
    if (reply != NULL) {
        xcb_res_client_id_value_iterator_t ids = xcb_res_query_client_ids_ids_iterator(reply);
        if (ids.rem > 0 && xcb_res_client_id_value_value_length(ids.data) >= 1) {
            pid = (int)*xcb_res_client_id_value_value(ids.data);
        }
    }
    free(reply);
    return pid;
}

/* 0 when a live window manager names an active window and the answer is complete. */
static int Query(xcb_connection_t* c, xcb_window_t root, const struct Atoms* atoms,
                 struct Answer* answer) {
    xcb_get_property_cookie_t checkCookie = Property(c, root, atoms->check, XCB_ATOM_WINDOW, 1);
    xcb_get_property_cookie_t activeCookie = Property(c, root, atoms->active, XCB_ATOM_WINDOW, 1);
    xcb_window_t check = FirstWord(c, checkCookie);
    xcb_window_t active = FirstWord(c, activeCookie);
    if (check == XCB_NONE || active == XCB_NONE) {
        return 1;
    }

    xcb_get_property_cookie_t liveCookie = Property(c, check, atoms->check, XCB_ATOM_WINDOW, 1);
    xcb_res_client_id_spec_t spec = {active, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_cookie_t idsCookie = xcb_res_query_client_ids(c, 1, &spec);
    xcb_get_property_cookie_t pidCookie = Property(c, active, atoms->pid, XCB_ATOM_CARDINAL, 1);
    xcb_get_property_cookie_t machineCookie =
        Property(c, active, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, kMachineUnits);
    xcb_get_property_cookie_t classCookie =
        Property(c, active, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, kClassUnits);
    xcb_get_property_cookie_t netNameCookie =
        Property(c, active, atoms->name, XCB_GET_PROPERTY_TYPE_ANY, kTitleUnits);
    xcb_get_property_cookie_t nameCookie =
        Property(c, active, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleUnits);

    int live = FirstWord(c, liveCookie) == check;
    int pid = ResourcePid(c, idsCookie);
    uint32_t announced = FirstWord(c, pidCookie);
    char machine[4 * kMachineUnits + 1];
    char wmClass[4 * kClassUnits + 1];
    Text(c, machineCookie, machine, sizeof machine);
    Text(c, classCookie, wmClass, sizeof wmClass);
    int named = Text(c, netNameCookie, answer->title, sizeof answer->title);
    char legacy[sizeof answer->title];
    if (Text(c, nameCookie, legacy, sizeof legacy) && !named) {
        memcpy(answer->title, legacy, sizeof legacy);
    }
    answer->pid = pid > 0 ? pid : (int)announced;
    if (!live || answer->pid <= 0) {
        return 1;
    }

    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", answer->pid);
    char path[PATH_MAX];
    ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0) {
        return 1;
    }
    path[length] = '\0';
    const char* slash = strrchr(path, '/');
    snprintf(answer->name, sizeof answer->name, "%s", slash != NULL ? slash + 1 : path);
    return 0;
}

static double Microseconds(const struct timespec* from, const struct timespec* to) {
    return (double)(to->tv_sec - from->tv_sec) * 1e6 + (double)(to->tv_nsec - from->tv_nsec) / 1e3;
}

static int CompareDoubles(const void* one, const void* other) {
    double a = *(const double*)one;
    double b = *(const double*)other;
    return (a > b) - (a < b);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s QUERIES\n", argv[0]);
        return 2;
    }
    int queries = atoi(argv[1]);
    if (queries < 1) {
        queries = 1;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screenNumber);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "nimbrel_fgapp_floor: no X server\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int skipped = 0; skipped < screenNumber; ++skipped) {
        xcb_screen_next(&screens);
    }
    xcb_window_t root = screens.data->root;
    struct Atoms atoms = {Intern(c, "_NET_SUPPORTING_WM_CHECK"), Intern(c, "_NET_ACTIVE_WINDOW"),
                          Intern(c, "_NET_WM_PID"), Intern(c, "_NET_WM_NAME")};
    const xcb_query_extension_reply_t* resource = xcb_get_extension_data(c, &xcb_res_id);
    if (resource == NULL || !resource->present) {
        fprintf(stderr, "nimbrel_fgapp_floor: the server has no X-Resource extension\n");
        return 1;
    }

    struct Answer answer;
    int failures = 0;
    for (int i = 0; i < kWarmUpQueries; ++i) {
        failures += Query(c, root, &atoms, &answer);
    }
    double* samples = malloc(sizeof(double) * (size_t)queries);
    for (int i = 0; i < queries; ++i) {
        struct timespec start;
        struct timespec end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        failures += Query(c, root, &atoms, &answer);
        clock_gettime(CLOCK_MONOTONIC, &end);
        samples[i] = Microseconds(&start, &end);
    }
    qsort(samples, (size_t)queries, sizeof(double), CompareDoubles);
    printf("queries=%d p50_us=%.1f p99_us=%.1f failures=%d answer=%s,%d,%s\n", queries,
           samples[(size_t)(0.50 * (queries - 1))], samples[(size_t)(0.99 * (queries - 1))],
           failures, answer.name, answer.pid, answer.title);
    free(samples);
    xcb_disconnect(c);
    return failures == 0 ? 0 : 1;
}
