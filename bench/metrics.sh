#!/usr/bin/env bash
# The cost of the metrics on the hot path: two servers side by side on one database, one with the
# monitor listener (metrics recorded) and one with CM_MONITOR_LISTEN=off, measured in alternating
# rounds (either side first in turn) at 64 connections on the profile and the cached tree view; prints the median req/s of
# each and the cost in percent (target: at most 3%).
#   bench/metrics.sh   (CM_BENCH_ROUNDS: 3, CM_BENCH_SECONDS: 5; CM_BENCH_BUILD: build directory)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

rounds="${CM_BENCH_ROUNDS:-3}"
seconds="${CM_BENCH_SECONDS:-5}"
build="${CM_BENCH_BUILD:-$cm_root/build}"
[ -x "$build/cm-server" ] || { cm_configure "$build" Release && ninja -C "$build" cm-server; }

work="$(mktemp -d /tmp/cm-bench-metrics.XXXXXX)"
pids=()
cleanup() {
  cm_stop "${pids[@]}"
  cm_db_stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bench_db_up cm_bench

CM_MONITOR_LISTEN=off bench_server_start "$build/cm-server"
pids+=("$server_pid")
base_off="$base"
mv "$work/server.err" "$work/server-off.err"
bench_server_start "$build/cm-server"
pids+=("$server_pid")
base_on="$base"

token="$(bench_token metrics bench123)"
curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" "$base_on/api/contract/section/template"

rps() {
  wrk -t1 -c64 -d"${seconds}"s "$@" 2>&1 | awk '/Requests\/sec/ {print $2}'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A results=()
for round in $(seq "$rounds"); do
  # Alternating which goes first keeps a drift of the machine's load from favouring one side.
  order="off on"
  [ $((round % 2)) = 0 ] && order="on off"
  for side in $order; do
    b="base_$side"
    results[profile_$side]+="$(rps -H "Authorization: Bearer $token" "${!b}/api/projectAccount") "
    results[tree_$side]+="$(rps "${!b}/api/contract/section/all") "
  done
  echo "round $round done" >&2
done

echo "metrics cost at 64 connections, median of $rounds alternating rounds of ${seconds}s (shared machine: compare only side by side):"
for what in profile tree; do
  off="$(tr ' ' '\n' <<<"${results[${what}_off]}" | grep . | median)"
  on="$(tr ' ' '\n' <<<"${results[${what}_on]}" | grep . | median)"
  awk -v w="$what" -v off="$off" -v on="$on" 'BEGIN {
    printf "  %-8s off %8.0f req/s   on %8.0f req/s   cost %+.1f%%\n", w, off, on, 100 * (off - on) / off }'
done
echo "  rounds (req/s): profile off [${results[profile_off]}] on [${results[profile_on]}]; tree off [${results[tree_off]}] on [${results[tree_on]}]"
