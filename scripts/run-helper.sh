#!/usr/bin/env bash
# Builds the helper and runs it in user-session mode in the foreground (Ctrl-C or SIGTERM ends it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target NimbrelHelper nimbrel-query

session=$(cat /proc/self/sessionid)
((session >= 2147483648)) && session=$((session - 4294967296))
echo "NimbrelHelper listens on /tmp/nimbrel_helper_for_session_${session}.socket"
echo "and logs to ${HOME}/Library/Logs/Nimbrel/nBInSessionHelper.log"
echo "Ask it something from another shell: build/default/tools/nimbrel-query get-session-details"
exec build/default/src/service/NimbrelHelper
