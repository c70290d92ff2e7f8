#!/usr/bin/env bash
# Readiness probe for scripts: exits 0 when cm-server's monitor listener says it is ready (its
# database answers), 1 otherwise with the reason on standard error.
#   deploy/cm-ready.sh [MONITOR_URL]   (default http://127.0.0.1:9070, see CM_MONITOR_LISTEN)
set -uo pipefail
base="${1:-http://127.0.0.1:9070}"
answer="$(curl -s --max-time 10 -w '\n%{http_code}' "$base/readyz")"
[ "${answer##*$'\n'}" = 200 ] && exit 0
echo "cm-server not ready: ${answer%$'\n'*}" >&2
exit 1
