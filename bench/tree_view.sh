#!/usr/bin/env bash
# GET /api/contract/section/all on a stored tree of 5000 sections (5 levels), next to its floor
# measured in the same run:
#   endpoint latency at 1 connection (wrk p50) and requests/s at 16 connections
#   floor: the same SELECT of the 5000 rows through the raw C API (median), target: endpoint
#          median <= 2x floor
#   view building + JSON writing in memory at 5000 and 10000 rows (linear: at most ~2.2x)
#   peak resident memory of the server (VmHWM) after the run
#
# Needs CM_DB_* (a database with the schema loaded: its cm_tree_contracts is REPLACED by the
# benchmark tree) and CM_SIGN_SECRET / CM_COOKIE_SECRET. Starts <build>/cm-server itself
# (CM_BENCH_BUILD, default build/, Release with -DCM_BUILD_BENCH=ON) and stops it again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/bench/lib.sh"

: "${CM_DB_HOST:?set CM_DB_HOST, CM_DB_PORT, CM_DB_USER, CM_DB_PASSWORD, CM_DB_NAME}"
seconds="${CM_BENCH_WRK_SECONDS:-10}"
build="${CM_BENCH_BUILD:-$cm_root/build}"
server="${CM_BENCH_SERVER:-$build/cm-server}"
if [ ! -x "$build/bench-tree-view" ] || [ ! -x "$server" ]; then
  cm_configure "$build" Release -DCM_BUILD_BENCH=ON && ninja -C "$build" cm-server bench-tree-view
fi

bench_work tree

"$build/bench-tree-view" seed 5000

bench_own_server "$server"
url="$base/api/contract/section/all"
curl -s -o "$work/tree.json" "$url"
grep -q '"code": 0' "$work/tree.json" || { echo "tree endpoint failed"; exit 1; }

one=$(wrk -t1 -c1 -d"${seconds}"s --latency "$url" 2>&1)
many=$(wrk -t2 -c16 -d"${seconds}"s --latency "$url" 2>&1)
peak=$(awk '/VmHWM/ {print $2, $3}' "/proc/$server_pid/status")

echo "GET /api/contract/section/all, 5000 sections:"
echo "  1 connection:   p50 $(awk '/ 50%/ {print $2}' <<<"$one"), $(awk '/Requests\/sec/ {print $2}' <<<"$one") req/s"
echo "  16 connections: $(awk '/Requests\/sec/ {print $2}' <<<"$many") req/s, p50 $(awk '/ 50%/ {print $2}' <<<"$many") $(awk '/Non-2xx|Socket errors/' <<<"$many")"
echo "  server peak memory (VmHWM): $peak"
"$build/bench-tree-view" floor
"$build/bench-tree-view" build
