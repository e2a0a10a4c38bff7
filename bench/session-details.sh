#!/usr/bin/env bash
# "get-session-details" where DISPLAY names an X server over TCP that does not answer: a listener on
# the loopback address whose accept queue is full, so the kernel drops further connection attempts
# as an unreachable host's network does. Prints the time of each of REQUESTS requests sent one
# after the other, and the answer. No login manager may know the session (as on these machines):
# only then does the helper check the display.
# Usage: bench/session-details.sh [requests]   (default 5; builds "bench")
# With BASELINE_HELPER=path/to/NimbrelHelper, that build is measured after this one.
set -euo pipefail
cd "$(dirname "$0")/.."

requests=${1:-5}

cmake --preset bench >/dev/null
cmake --build --preset bench --target NimbrelHelper >/dev/null
source bench/common.sh

measure() {
python3 - "$1" "$scratch/$2" "$requests" <<'PYTHON'
import os, socket, subprocess, sys, time

binary, scratch, requests = sys.argv[1], sys.argv[2], int(sys.argv[3])
listener = socket.socket()
for number in range(400 + os.getpid() % 400, 1000):
    try:
        listener.bind(("127.0.0.1", 6000 + number))
        break
    except OSError:
        continue
listener.listen(0)
fillers = []
for _ in range(3):
    filler = socket.socket()
    filler.setblocking(False)
    try:
        filler.connect(listener.getsockname())
    except BlockingIOError:
        pass
    fillers.append(filler)

home = os.path.join(scratch, "home")
os.mkdir(home)
with open(os.path.join(home, "stdin"), "w"):
    pass
env = {"HOME": home, "PATH": "/usr/bin:/bin", "NIMBREL_LOCAL_DOMAIN_ROOT": os.path.join(home, "root"),
       "DISPLAY": f"127.0.0.1:{number}"}
helper = subprocess.Popen([binary, "chrome-extension://bench/"], env=env, stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    path = f"/tmp/nimbrel_helper_for_browser_{os.getpid()}_helperPID_{helper.pid}.socket"
    deadline = time.monotonic() + 10
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            sys.exit("the helper did not listen")
        time.sleep(0.01)
    times = []
    for _ in range(requests):
        started = time.monotonic()
        with socket.socket(socket.AF_UNIX) as connection:
            connection.connect(path)
            connection.sendall(b"1,get-session-details")
            answer = connection.makefile("rb").read()
        times.append(time.monotonic() - started)
    print(f"DISPLAY=127.0.0.1:{number} (no answer): answer {answer.decode()!r}")
    print("seconds per request: " + " ".join(f"{t:.3f}" for t in times))
finally:
    helper.kill()
    helper.wait()
PYTHON
}

mkdir "$scratch/helper"
echo "helper:"
measure "$helper_binary" helper
if [[ -n ${BASELINE_HELPER:-} ]]; then
    mkdir "$scratch/baseline"
    echo "baseline:"
    measure "$BASELINE_HELPER" baseline
fi
