#!/usr/bin/env bash
# Slow and idle clients: a client sending its header one byte per second and 500 idle keep-alive
# connections do not keep others from being served. Measures a normal request's latency while
# they are held and asserts only a generous bound (1 s).
# Usage: tests/faults/slow_clients.sh   (CM_BUILD_DIR: the build directory, default build/)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

idle=500
port="$(cm_free_port)"
db_up
server_start "$port"
server_wait "$port"

client latency "http://127.0.0.1:$port/api/oss/signature" 50 >"$work/before.log" ||
  fail "requests failed before the load: $(cat "$work/before.log")"
echo "latency alone (ms): $(cat "$work/before.log")"

client hold 127.0.0.1 "$port" "$idle" 15 >"$work/hold.log" &
helper_pids+=($!)
hold_pid=$!
for _ in $(seq 100); do
  grep -q holding "$work/hold.log" 2>/dev/null && break
  kill -0 "$hold_pid" 2>/dev/null || fail "the idle clients could not connect: $(cat "$work/hold.log")"
  sleep 0.1
done
grep -q holding "$work/hold.log" || fail "the idle clients did not connect in time"
sleep 2
client latency "http://127.0.0.1:$port/api/oss/signature" 100 >"$work/during.log" ||
  fail "requests failed while slow and idle clients were held: $(cat "$work/during.log")"
echo "latency with $idle idle connections and a slow header (ms): $(cat "$work/during.log")"
wait "$hold_pid" || fail "the idle clients failed"
echo "$(cat "$work/hold.log" | tail -1)"
server_alive "$port" || fail "cm-server exited"
max="$(sed -n 's/^max=\([0-9.]*\).*/\1/p' "$work/during.log")"
awk -v m="$max" 'BEGIN { exit !(m < 1000) }' || fail "a normal request took ${max} ms"
echo "slow_clients: passed"
