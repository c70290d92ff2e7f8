#!/usr/bin/env bash
# Database faults: the service starts with its database down, survives a 10 s outage under
# light load (answers fail fast with code -1 instead of hanging, and succeed again soon after the
# database is back), and a kill -9 in the middle of tree moves leaves no half-applied move.
# Usage: tests/faults/db_outage.sh   (CM_BUILD_DIR: the build directory, default build/)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

db_timeout=2
answer_bound=$((2 * db_timeout + 2)) # a statement may be retried once on a fresh connection
port="$(cm_free_port)"
base="http://127.0.0.1:$port"
now() { date +%s.%N; }

echo "== start with the database down"
db_up
db_down
server_start "$port"
server_wait "$port"
t0="$(now)"
read -r status code < <(http_code -X POST "$base/api/login" -H 'Content-Type: application/json' \
  -d '{"account":"nobody","password":"faults1"}')
elapsed="$(awk -v a="$t0" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')"
[ "$status $code" = "200 -1" ] || fail "login with the database down answered $status $code"
echo "login with the database down: code -1 in ${elapsed}s"
awk -v e="$elapsed" -v b="$answer_bound" 'BEGIN { exit !(e < b) }' || fail "login took ${elapsed}s with the database down"
read -r status code < <(http_code -X POST "$base/api/login/create/account" \
  -H 'Content-Type: application/json' -d '{"account":"someone","password":"faults1"}')
[ "$status $code" = "200 -1" ] || fail "account creation with the database down: $status $code"

echo "== the database comes up"
db_up "$db_port"
token=""
for _ in $(seq 50); do
  token="$(client token "$base" prober 2>/dev/null)" && break
  sleep 0.1
done
[ -n "$token" ] || fail "no login after the database came up"
read -r status code < <(http_code -X POST "$base/api/contract/section/template" \
  -H "Authorization: Bearer $token")
[ "$status $code" = "200 0" ] || fail "tree from the template: $status $code"

echo "== 10 s outage under load"
client probe "$base" 26 "$work/probe.log" &
helper_pids+=($!)
probe_pid=$!
client edits "$token" 24 2 "$base" >"$work/edits.log" &
helper_pids+=($!)
edits_pid=$!
sleep 4
t_down="$(now)"
db_down
sleep 10
t_restart="$(now)"
db_up "$db_port"
t_up="$(now)"
wait "$edits_pid" || fail "the edit clients failed"
wait "$probe_pid" || fail "the probe failed"
server_alive "$port" || fail "cm-server exited during the outage"
echo "edits during the run: $(cat "$work/edits.log")"

# Probes answered while the database was down must fail fast with code -1; the first that
# succeeds after its restart began sets the recovery time (counted from when it answers again).
awk -v down="$t_down" -v restart="$t_restart" -v up="$t_up" -v bound="$answer_bound" '
  $1 > down + 0.5 && $1 + $2 < restart {
    n++; if ($2 > max) max = $2
    if ($3 != 200 || $4 != -1) { bad++; print "  outage answer: " $0 }
    if ($2 > bound) { slow++ }
  }
  $1 > restart && $4 == 0 && !seen { seen = 1; recovered = $1 + $2 - up; if (recovered < 0) recovered = 0 }
  END {
    printf "outage: %d answers, slowest %.2fs (bound %ds); recovery %.2fs after the database was back\n", n, max, bound, recovered
    if (n == 0 || bad || slow || !seen || recovered > 5) exit 1
  }' "$work/probe.log" || fail "outage answers or recovery out of bounds (log: $(cat "$work/probe.log" | tr '\n' ';'))"
tree_check || fail "the tree is unsound after the outage"

echo "== a database that hangs (SIGSTOP) for 6 s"
client probe "$base" 10 "$work/freeze.log" &
helper_pids+=($!)
probe_pid=$!
sleep 1
frozen_pid="$CM_DB_SERVER_PID"
t_freeze="$(now)"
kill -STOP "$frozen_pid"
sleep 6
t_thaw="$(now)"
kill -CONT "$frozen_pid"
frozen_pid=""
wait "$probe_pid" || fail "the probe failed"
server_alive "$port" || fail "cm-server exited while the database hung"
# Every answer comes within the bound; those that began and ended during the hang are failures.
awk -v from="$t_freeze" -v to="$t_thaw" -v bound="$answer_bound" '
  $1 > from && $1 < to {
    n++; if ($2 > max) max = $2
    if ($2 > bound) { slow++; print "  slow answer: " $0 }
    if ($1 + $2 < to && ($3 != 200 || $4 != -1)) { bad++; print "  hang answer: " $0 }
  }
  END {
    printf "hanging database: %d answers, slowest %.2fs (bound %ds)\n", n, max, bound
    if (n == 0 || slow || bad) exit 1
  }' "$work/freeze.log" || fail "answers while the database hung out of bounds"

echo "== kill -9 in the middle of moves"
for round in 1 2 3; do
  client edits "$token" 4 4 "$base" >"$work/edits-kill.log" &
  helper_pids+=($!)
  edits_pid=$!
  sleep 1.5
  server_kill9 "$port"
  wait "$edits_pid" || true
  server_start "$port"
  server_wait "$port"
  tree_check || fail "the tree is unsound after kill -9 (round $round)"
done
read -r status code < <(http_code "$base/api/contract/section/all")
[ "$status $code" = "200 0" ] || fail "tree view after the restarts: $status $code"
echo "db_outage: passed"
