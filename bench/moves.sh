#!/usr/bin/env bash
# Section moves and additions, each next to its floor measured in the same run:
#   bench-moves: upDepth/downDepth/UpdateSerial of a section with 1000 descendants through the
#                store (the server-side work of the endpoints) against one raw UPDATE of the same
#                1000 rows by id list through the C API; target: at most 3x that floor. The same
#                moves through a store that writes no history price the history write (target:
#                at most 20% slower with it). A reference line shows the move's own writes
#                (attribution, code, depth of the 1000 rows) as one raw UPDATE, about the least a
#                move can cost. CM_BENCH_PAUSE_MS (100) is the pause before each timed line.
#   POST /api/contract/section/add: requests/s at 16 connections (every addition takes the
#                tree-edit lock, so additions are serialised by design)
#
# Needs CM_DB_* (a database with the schema loaded: its cm_tree_contracts is REPLACED) and
# CM_SIGN_SECRET / CM_COOKIE_SECRET. Starts <build>/cm-server itself (CM_BENCH_BUILD, default
# build/, Release with -DCM_BUILD_BENCH=ON) and stops it again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/bench/lib.sh"

: "${CM_DB_HOST:?set CM_DB_HOST, CM_DB_PORT, CM_DB_USER, CM_DB_PASSWORD, CM_DB_NAME}"
seconds="${CM_BENCH_WRK_SECONDS:-10}"
build="${CM_BENCH_BUILD:-$cm_root/build}"
server="${CM_BENCH_SERVER:-$build/cm-server}"
bench="${CM_BENCH_MOVES:-$build/bench-moves}"
if [ ! -x "$bench" ] || [ ! -x "$server" ]; then
  cm_configure "$build" Release -DCM_BUILD_BENCH=ON && ninja -C "$build" cm-server bench-moves
fi

bench_work moves

"$bench" "${CM_BENCH_REPETITIONS:-30}"

bench_own_server "$server"

account="bench-moves-$$"
credentials="{\"account\":\"$account\",\"password\":\"secret1\"}"
curl -s -X POST -H 'Content-Type: application/json' -d "$credentials" "$base/api/login/create/account" >/dev/null
token=$(curl -s -X POST -H 'Content-Type: application/json' -d "$credentials" "$base/api/login" |
  sed -n 's/.*"token": *"\([^"]*\)".*/\1/p')
[ -n "$token" ] || { echo "login failed"; exit 1; }
# The virtual root's encrypted id (of 0), as the tree view shows it.
root_id=$(curl -s "$base/api/contract/section/all?operation=1" | sed -n 's/.*"id": *"\([^"]*\)".*/\1/p' | head -1)

cat >"$work/add.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"id":"$root_id","name":"bench","code2":"b"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA
probe=$(curl -s -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  -d "{\"id\":\"$root_id\",\"name\":\"probe\"}" "$base/api/contract/section/add")
grep -q '"code": 0' <<<"$probe" || { echo "add endpoint failed: $probe"; exit 1; }

many=$(wrk -t2 -c16 -d"${seconds}"s --latency -s "$work/add.lua" "$base/api/contract/section/add" 2>&1)
echo "POST /api/contract/section/add at the top level:"
echo "  16 connections: $(awk '/Requests\/sec/ {print $2}' <<<"$many") req/s, p50 $(awk '/ 50%/ {print $2}' <<<"$many"), p99 $(awk '/ 99%/ {print $2}' <<<"$many") $(awk '/Non-2xx|Socket errors/' <<<"$many")"
