#!/usr/bin/env bash
# Requests/s of the whole frame next to a bare Beast hello-world server, in one run:
#   POST /api/contract/section/add without a token: identity, recovery, request logger, the
#   token check's 401 answer (no database), through the service's HTTP layer and worker pool
#     vs  bench-bare-hello (Beast async, 2 I/O threads, no routing, no workers)
# wrk -t1 -c64 against each, twice, alternating, so that machine noise hits both alike.
# Target: the frame at >= 50% of the bare server's requests/s.
#
# Against a running server: CM_BENCH_BASE_URL=http://127.0.0.1:7070 bench/frame.sh
# Otherwise the script starts a Release cm-server itself (database from the CM_DB_* variables,
# secrets from CM_SIGN_SECRET / CM_COOKIE_SECRET) and stops both servers again by their pids.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

seconds="${CM_BENCH_WRK_SECONDS:-10}"
build="${CM_BENCH_BUILD:-$cm_root/build}"
build_type="${CM_BENCH_BUILD_TYPE:-Release}"
work="$(mktemp -d /tmp/cm-bench-frame.XXXXXX)"
pids=()
cleanup() {
  cm_stop "${pids[@]}"
  rm -rf "$work"
}
trap cleanup EXIT

cm_configure "$build" "$build_type" -DCM_BUILD_BENCH=ON
ninja -C "$build" cm-server bench-bare-hello >/dev/null

if [ -z "${CM_BENCH_BASE_URL:-}" ]; then
  : "${CM_SIGN_SECRET:?set CM_SIGN_SECRET/CM_COOKIE_SECRET and CM_DB_*, or CM_BENCH_BASE_URL}"
  port="$(cm_free_port)"
  (cd "$cm_root/web" && CM_PORT="$port" CM_LOG_SQL=0 exec "$build/cm-server" \
    >"$work/server.out" 2>"$work/server.err") &
  pids+=($!)
  cm_wait_http "$port" "${pids[-1]}" || { echo "cm-server did not start"; tail "$work/server.err"; exit 1; }
  CM_BENCH_BASE_URL="http://127.0.0.1:$port"
fi
frame_url="$CM_BENCH_BASE_URL/api/contract/section/add"

bare_port="$(cm_free_port)"
"$build/bench-bare-hello" "$bare_port" 2 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$bare_port/" && break; sleep 0.05; done
bare_url="http://127.0.0.1:$bare_port/"

status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$frame_url")
[ "$status" = 401 ] || echo "note: $frame_url answers $status, not 401"

cat >"$work/post.lua" <<'LUA'
wrk.method = "POST"
LUA

rps() { awk '/Requests\/sec/ {print $2}' <<<"$1"; }
p50() { awk '/ 50%/ {print $2}' <<<"$1"; }
run() { wrk -t1 -c64 -d"${seconds}"s --latency "$@" 2>&1; }

declare -a frame_rps bare_rps
for round in 1 2; do
  out=$(run -s "$work/post.lua" "$frame_url")
  frame_rps+=("$(rps "$out")"); frame_p50="$(p50 "$out")"
  out=$(run "$bare_url")
  bare_rps+=("$(rps "$out")"); bare_p50="$(p50 "$out")"
  echo "round $round: frame ${frame_rps[-1]} req/s (p50 $frame_p50), bare ${bare_rps[-1]} req/s (p50 $bare_p50)"
done

python3 - "${frame_rps[@]}" "${bare_rps[@]}" <<'PY'
import sys
v = [float(x) for x in sys.argv[1:]]
frame, bare = max(v[:2]), max(v[2:])
ratio = frame / bare * 100
print(f"best of two: frame {frame:.0f} req/s, bare {bare:.0f} req/s -> {ratio:.0f}% (target >= 50%)")
PY
