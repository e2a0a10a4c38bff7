"""What a running helper holds, read from /proc: descriptors, threads, CPU time, resident memory."""

import os

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat") as file:
        text = file.read()
    # The command name in parentheses may hold blanks; the fields after it are plain.
    return text[text.rindex(")") + 2:].split()


def cpu_seconds(pid):
    """User plus system time the process has used so far."""
    fields = _stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def resident_bytes(pid):
    with open(f"/proc/{pid}/statm") as file:
        return int(file.read().split()[1]) * PAGE_SIZE


def sanitizer_of(pid):
    """"asan", "tsan" or None: the sanitizer runtime the process has loaded."""
    with open(f"/proc/{pid}/maps") as file:
        maps = file.read()
    for name in ("asan", "tsan"):
        if f"/lib{name}.so" in maps:
            return name
    return None
