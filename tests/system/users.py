"""Users of the machine for the system tests that need an ordinary one."""

import os


def unused_uid(first, count=2000):
    """A user that no process of the machine runs as, the calling test's own: anything else
    running as that user (another test, or this test in another build's run at the same time)
    would share its limits and its processes. Tests that may run at once take different ranges."""
    taken = set()
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/status") as status:
                for line in status:
                    if line.startswith("Uid:"):
                        taken.update(int(field) for field in line.split()[1:])
        except (OSError, ValueError):
            continue
    start = os.getpid() % count
    for offset in range(count):
        uid = first + (start + offset) % count
        if uid not in taken:
            return uid
    raise AssertionError("no unused user id")


def processes_of(uid):
    """The pids of the live processes that run as the user (a zombie is only waiting to be reaped)."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status") as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
        except OSError:
            continue
        if int(fields["Uid"].split()[0]) == uid and not fields["State"].strip().startswith("Z"):
            pids.append(int(entry))
    return pids
