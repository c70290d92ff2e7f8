#!/usr/bin/env bash
# Readiness probe: exits 0 when cm-server answers and can reach its database.
#   deploy/cm-ready.sh [BASE_URL]   (default http://127.0.0.1:7070)
# A download of document 0 needs one database read: a reachable database answers 404 (no such
# document); an unreachable one answers 200 with code -1 and the database error. The encrypted id
# of 0 is the id of the tree's virtual root, which the tree endpoint answers even without a database.
set -euo pipefail
base="${1:-http://127.0.0.1:7070}"
zero="$(curl -fsS --max-time 5 "$base/api/contract/section/all?operation=1" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["result"][0]["id"])')"
status="$(curl -s -o /dev/null --max-time 10 -w '%{http_code}' "$base/api/upload/file?id=$zero")"
[ "$status" = 404 ] || { echo "cm-server not ready (database check answered $status)" >&2; exit 1; }
