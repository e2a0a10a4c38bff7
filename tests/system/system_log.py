"""What one helper writes to the system log, captured by the test.

The helper's syslog output goes to /dev/log, which this machine may not even have. The helper is run
in a mount namespace of its own, with a /dev of its own that holds the machine's devices and, as
/dev/log, a datagram socket of the test's: its entries reach the test and nothing of the machine's
/dev changes. Making the namespace needs root, as the system tests that change users do.
"""

import os
import socket
import tempfile

from helper import wait_until

# Runs "$@" with /dev replaced by a tmpfs holding bind mounts of the machine's devices, and the
# capture's socket ($1/log) as /dev/log.
_PRIVATE_DEV_LOG = r"""
set -e
capture=$1
shift
saved="$capture/dev"
mkdir "$saved"
mount --rbind /dev "$saved"
mount -t tmpfs -o mode=755 tmpfs /dev
for entry in "$saved"/*; do
    name=${entry##*/}
    if [ -L "$entry" ]; then
        cp -P "$entry" "/dev/$name"
    elif [ -d "$entry" ]; then
        mkdir "/dev/$name"
        mount --rbind "$entry" "/dev/$name"
    else
        touch "/dev/$name"
        mount --bind "$entry" "/dev/$name"
    fi
done
touch /dev/log
mount --bind "$capture/log" /dev/log
exec "$@"
"""


class SystemLog:
    """A capture of the system log for the processes started through command()."""

    def __init__(self, test):
        holder = tempfile.TemporaryDirectory(prefix="nimbrel-syslog-")
        test.addCleanup(holder.cleanup)
        self.folder = holder.name
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        test.addCleanup(self.socket.close)
        self.socket.bind(os.path.join(self.folder, "log"))
        # Helpers of an ordinary user write here too.
        os.chmod(os.path.join(self.folder, "log"), 0o666)
        self.socket.setblocking(False)
        self.received = []

    def command(self, argv):
        """(program, arguments) that run argv with this capture as its system log. unshare and sh
        end in exec, so the process keeps the pid that starting the command gives it."""
        return "unshare", ["--mount", "--propagation", "private", "sh", "-c", _PRIVATE_DEV_LOG, "sh",
                           self.folder, *argv]

    def entries(self):
        """Every entry received so far, as syslog(3) sent it: "<priority>time ident[pid]: text"."""
        while True:
            try:
                self.received.append(self.socket.recv(65536).decode("utf-8", errors="replace"))
            except BlockingIOError:
                return list(self.received)

    def wait_for(self, text, timeout=5.0):
        """The entries that contain text, once there is one."""
        return wait_until(lambda: [entry for entry in self.entries() if text in entry], timeout,
                          what=f"a system log entry with {text!r}")
