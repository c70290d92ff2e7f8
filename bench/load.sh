#!/usr/bin/env bash
# The service under a mixed load: wrk with 256 connections for 60 s on the tree view, the profile,
# section add/rename/move, small uploads and the OSS signature, picked by weight (bench/load.lua).
#
#   bench/load.sh
#
# The tree view (about 3.5 MB of JSON per answer) is not part of the Lua mix: wrk hands every
# answer to the script's response hook, and copying each tree body into Lua used up the load
# generator's threads, so wrk timed out on its own. A plain wrk (no script, bodies never reach
# Lua) requests it beside the mix instead, during the warm-up and the measured run, on its share of
# the 256 connections: the tree's weight over all weights, 15 of 100 = 38 connections by default;
# the mix keeps the rest. Its rate and p50/p99 are reported on their own line.
#
# Also reports the profile's p50/p99 inside the mix, from one more connection that requests it
# every 10 ms during the measured run. Builds Release into build-bench/, starts a private MariaDB (scripts/db.sh) in a throw-away
# directory and cm-server on a seeded tree (5000 sections) with one account, runs a warm-up with
# the same mix, then the measured run. Passes (exit 0) when
#   - no answer has a 5xx (or unknown) status: counted by the script's response hook; no tree
#     view answer has a status other than 2xx/3xx (wrk's "Non-2xx or 3xx responses"),
#   - neither wrk reports connect, write or timeout errors (read errors are the keep-alive
#     connections the server closed, and are only reported),
#   - the server is still running, and its VmRSS after the run is at most 20% above its VmRSS
#     after the warm-up.
# Not part of the tests: the figures depend on the machine and on whatever else runs on it.
#
# Settings (environment):
#   CM_LOAD_SECONDS         measured run (default 60)
#   CM_LOAD_WARMUP_SECONDS  warm-up before the first RSS reading (30: sampled each second, the
#                           server's memory rises for 20-30 s while the edits make every tree
#                           answer a new 3.7 MB text and up to 38 of them are being sent at once,
#                           then stays; a reading taken earlier counts that rise as drift)
#   CM_LOAD_CONNECTIONS     concurrent connections, tree view and mix together (256)
#   CM_LOAD_THREADS         wrk threads of the mix (2); the tree view's wrk has one
#   CM_LOAD_TIMEOUT         wrk's time-out of one request (10s)
#   CM_LOAD_SECTIONS        sections of the seeded tree (5000)
#   CM_LOAD_MIX             weights changed from bench/load.lua's, e.g. "add=0,tree=20"; the tree's
#                           weight sets its share of the connections ("tree=0": no tree view)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

seconds="${CM_LOAD_SECONDS:-60}"
warmup="${CM_LOAD_WARMUP_SECONDS:-30}"
conns="${CM_LOAD_CONNECTIONS:-256}"
threads="${CM_LOAD_THREADS:-2}"
timeout="${CM_LOAD_TIMEOUT:-10s}"
sections="${CM_LOAD_SECTIONS:-5000}"
build="$cm_root/build-bench"

for tool in wrk curl python3 mariadbd; do
  command -v "$tool" >/dev/null || { echo "bench/load.sh needs $tool" >&2; exit 1; }
done

echo "building Release into $build ..." >&2
cm_configure "$build" Release -DCM_BUILD_BENCH=ON
ninja -j2 -C "$build" cm-server bench-tree-view >/dev/null

work="$(mktemp -d /tmp/cm-bench-load.XXXXXX)"
server_pid=""
cleanup() {
  cm_stop "$server_pid"
  cm_db_stop "$work/db" || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "seeding $sections sections and starting the server ..." >&2
bench_db_up cm_load
"$build/bench-tree-view" seed "$sections" >/dev/null
bench_server_start "$build/cm-server"
token=$(bench_token load1 "$(cm_random_alnum 12)")
profile=$(curl -s -H "Authorization: Bearer $token" "$base/api/projectAccount")
grep -q '"code": *0' <<<"$profile" || { echo "profile failed: $profile" >&2; exit 1; }

# Every section id of the tree view (the edits pick among them).
curl -s "$base/api/contract/section/all" | python3 -c '
import json, sys
def walk(node):
    if isinstance(node, list):
        for item in node: walk(item)
    elif isinstance(node, dict):
        if node.get("id"): print(node["id"])
        walk(node.get("children") or [])
walk(json.load(sys.stdin).get("result"))' >"$work/ids"
[ -s "$work/ids" ] || { echo "the tree view holds no sections" >&2; exit 1; }

# The weights of bench/load.lua's table with CM_LOAD_MIX's changes; the tree view's share of them
# is its share of the connections.
declare -A weight
while read -r name value; do weight[$name]=$value; done \
  < <(sed -n 's/^ *{ "\([a-z]*\)", \([0-9]*\) },.*/\1 \2/p' "$cm_root/bench/load.lua")
for change in $(grep -o '[A-Za-z0-9]*=[0-9]*' <<<"${CM_LOAD_MIX:-}"); do
  weight[${change%%=*}]=${change#*=}
done
total_weight=0
for value in "${weight[@]}"; do total_weight=$((total_weight + value)); done
[ "$total_weight" -gt 0 ] || { echo "CM_LOAD_MIX leaves every weight 0" >&2; exit 1; }
tree_conns=$(((conns * ${weight[tree]:-0} + total_weight / 2) / total_weight))
[ "${weight[tree]:-0}" -eq 0 ] || [ "$tree_conns" -gt 0 ] || tree_conns=1
mix_conns=$((conns - tree_conns))
[ "$mix_conns" -ge "$threads" ] || { echo "the mix needs at least $threads connections" >&2; exit 1; }

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }
mix() {
  wrk -t"$threads" -c"$mix_conns" -d"$1s" --timeout "$timeout" --latency -s "$cm_root/bench/load.lua" \
    "$base" -- "$token" "$work/ids" "${CM_LOAD_MIX:-},tree=0"
}
tree() {
  [ "$tree_conns" -gt 0 ] || return 0
  wrk -t1 -c"$tree_conns" -d"$1s" --timeout "$timeout" --latency "$base/api/contract/section/all"
}
# load SECONDS NAME: the mix and the tree view side by side, into $work/NAME.out and tree-NAME.out.
load() {
  tree "$1" >"$work/tree-$2.out" 2>&1 &
  local tree_pid=$!
  mix "$1" >"$work/$2.out" 2>&1 || true
  wait "$tree_pid" || true
}

echo "warm-up: ${warmup}s at $conns connections ($tree_conns of them on the tree view) ..." >&2
load "$warmup" warmup
rss_warm=$(rss_kib)
echo "measured run: ${seconds}s at $conns connections ..." >&2
# The profile's own latency inside the mix: one more connection asks for it every 10 ms meanwhile.
printf 'function delay() return 10 end\n' >"$work/every10ms.lua"
wrk -t1 -c1 -d"${seconds}s" --timeout "$timeout" --latency -s "$work/every10ms.lua" \
  -H "Authorization: Bearer $token" "$base/api/projectAccount" >"$work/profile.out" 2>&1 &
probe=$!
load "$seconds" run
wait "$probe" || true
alive=yes
kill -0 "$server_pid" 2>/dev/null || alive=no
rss_end=0
[ "$alive" = no ] || rss_end=$(rss_kib)

out="$work/run.out"
field() { sed -n "s/^$1 .*\\b$2=\\([0-9.]*\\).*/\\1/p" "$out"; }
grep -q '^load-status ' "$out" || { cat "$out" >&2; echo "FAIL: wrk gave no figures" >&2; exit 1; }

echo "GET/POST mix, ${seconds}s, $conns connections ($tree_conns on the tree view), $threads wrk threads," \
  "$sections seeded sections"
sed -n 's/^load-sent /  sent:      /p' "$out"
sed -n 's/^load-rate /  rate:      /p' "$out"
sed -n 's/^load-latency /  latency:   /p' "$out"
awk '$1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2} /requests in/ {n = $1}
     END {printf "  profile:   p50=%s p99=%s (%s requests of one extra connection during the mix)\n", p50, p99, n}' \
  "$work/profile.out"
sed -n 's/^load-status /  statuses:  /p' "$out"
sed -n 's/^load-errors /  socket:    /p' "$out"
# The tree view's wrk prints its errors only when there are some.
tree_out="$work/tree-run.out"
tree_error() { sed -n "s/.*Socket errors:.*\b$1 \([0-9]*\).*/\1/p" "$tree_out" | grep . || echo 0; }
tree_non2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\)/\1/p' "$tree_out" | grep . || echo 0)
if [ "$tree_conns" -gt 0 ]; then
  awk '$1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2} /requests in/ {n = $1} /^Requests\/sec:/ {rps = $2}
       /^Transfer\/sec:/ {tps = $2}
       END {printf "  tree view: rps=%s p50=%s p99=%s (%s requests, %s/s, of %d connections of its own)\n",
                   rps, p50, p99, n, tps, conns}' conns="$tree_conns" "$tree_out"
  echo "  tree sock: connect=$(tree_error connect) read=$(tree_error read) write=$(tree_error write)" \
    "timeout=$(tree_error timeout) non-2xx/3xx=$tree_non2xx"
fi
echo "  server RSS: $((rss_warm / 1024)) MiB after the warm-up, $((rss_end / 1024)) MiB after the run"

failures=()
[ "$(field load-status 5xx)" = 0 ] || failures+=("$(field load-status 5xx) answers with a 5xx status")
[ "$(field load-status other)" = 0 ] || failures+=("$(field load-status other) answers with an unknown status")
for kind in connect write timeout; do
  [ "$(field load-errors "$kind")" = 0 ] || failures+=("$(field load-errors "$kind") $kind errors")
done
if [ "$tree_conns" -gt 0 ]; then
  grep -q 'requests in' "$tree_out" || failures+=("the tree view's wrk gave no figures")
  [ "$tree_non2xx" = 0 ] || failures+=("$tree_non2xx tree view answers with a status other than 2xx/3xx")
  for kind in connect write timeout; do
    [ "$(tree_error "$kind")" = 0 ] || failures+=("$(tree_error "$kind") tree view $kind errors")
  done
fi
[ "$alive" = yes ] || failures+=("the server exited (see its log)")
if [ "$alive" = yes ] && [ "$rss_end" -gt $((rss_warm * 12 / 10)) ]; then
  failures+=("RSS grew by more than 20% after the warm-up")
fi
if [ "${#failures[@]}" -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}"
  exit 1
fi
reads=$(($(field load-errors read) + $(tree_error read)))
echo "PASS: no 5xx, no socket errors besides closed keep-alives ($reads read), RSS within 20%"
