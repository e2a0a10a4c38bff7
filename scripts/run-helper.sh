#!/usr/bin/env bash
# Builds the helper and runs it in user-session mode in the foreground (Ctrl-C or SIGTERM ends it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target NimbrelHelper nimbrel-query

log="${HOME}/Library/Logs/Nimbrel/nBInSessionHelper.log"
listening_lines() { grep -c "The Nimbrel helper is listening on" "$log" 2>/dev/null || true; }
before=$(listening_lines)

# The helper names its socket after its login session, which it asks the login manager for; its
# log says which path it took.
build/default/src/service/NimbrelHelper &
helper=$!
trap 'kill -TERM "$helper" 2>/dev/null' INT TERM
for _ in $(seq 100); do
    (($(listening_lines) > before)) && break
    kill -0 "$helper" 2>/dev/null || break
    sleep 0.1
done
grep "The Nimbrel helper is listening on" "$log" 2>/dev/null | tail -n 1 | sed 's/.*,main,//' || true
echo "It logs to ${log}"
echo "Ask it something from another shell: build/default/tools/nimbrel-query get-session-details"
wait "$helper"
