#!/usr/bin/env bash
# Two cm-server binaries side by side on one database, alternating wrk runs on the same requests
# (e.g. a build of the previous design next to this one):
#
#   bench/side_by_side.sh OLD_BINARY NEW_BINARY
#
# Prints, per binary and scenario, the median requests/s and p50/p99 of the rounds, the median
# CPU time the server spent per request (user + system, from /proc; steadier than the rate when
# other work shares the machine), and the server's thread count in the middle of its last profile
# run. Settings: CM_BENCH_ROUNDS (3),
# CM_BENCH_SECONDS (5), CM_DB_THREAD_HANDLING (passed to the private MariaDB, scripts/db.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

old="$(realpath "${1:?old binary}")"
new="$(realpath "${2:?new binary}")"
rounds="${CM_BENCH_ROUNDS:-3}"
seconds="${CM_BENCH_SECONDS:-5}"

bench_work side-by-side
pids=()
trap 'cm_stop "${pids[@]}"; cm_db_stop "$work/db" || true; rm -rf "$work"' EXIT
bench_db_up cm_side

declare -A bases server_pids
for side in old new; do
  binary="$old"
  [ "$side" = new ] && binary="$new"
  mkdir -p "$work/$side" && (work="$work/$side" && bench_server_start "$binary" &&
    echo "$server_pid $base" >"$work/started")
  read -r pid url <"$work/$side/started"
  pids+=("$pid")
  server_pids[$side]=$pid
  bases[$side]=$url
done
base="${bases[new]}"
token=$(bench_token bench1 secret1)
printf 'wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\n' \
  "'{\"account\":\"bench1\",\"password\":\"secret1\"}'" >"$work/login.lua"
printf 'wrk.method = "POST"\n' >"$work/unauthorised.lua"

cpu_ticks() {  # user + system clock ticks of process $1 so far
  awk '{print $14 + $15}' "/proc/$1/stat"
}

run() {  # run SIDE NAME wrk-args...: appends "side name rps p50 p99 cpu-us-per-request"
  local side="$1" name="$2"
  shift 2
  local out before after
  before=$(cpu_ticks "${server_pids[$side]}")
  out=$(wrk -t1 -c64 -d"${seconds}s" --latency "$@" 2>&1)
  after=$(cpu_ticks "${server_pids[$side]}")
  local requests
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  echo "$side $name $(awk '/Requests\/sec/ {print $2}' <<<"$out") $(awk '$1 == "50%" {print $2}' <<<"$out") $(awk '$1 == "99%" {print $2}' <<<"$out") $(((after - before) * 1000000 / $(getconf CLK_TCK) / (requests > 0 ? requests : 1)))" >>"$work/samples"
}

# Each scenario runs on the two binaries back to back, the first of the pair swapped every round.
# With one binary's whole set of scenarios run before the other's, the two sides differed by up to
# 25% from run to run, mostly in favour of the first; this way one binary on both sides comes out
# within 2%.
for round in $(seq "$rounds"); do
  order="old new"
  [ $((round % 2)) = 0 ] && order="new old"
  for scenario in profile login 401 404; do
    for side in $order; do
      b="${bases[$side]}"
      case "$scenario" in
        profile)
          (sleep "$((seconds / 2))"; echo "$side $(awk '/^Threads:/ {print $2}' "/proc/${server_pids[$side]}/status")" >>"$work/threads") &
          run "$side" profile -H "Authorization: Bearer $token" "$b/api/projectAccount" ;;
        login) run "$side" login -s "$work/login.lua" "$b/api/login" ;;
        401) run "$side" 401 -s "$work/unauthorised.lua" "$b/api/contract/section/add" ;;
        404) run "$side" 404 "$b/api/no/such/route" ;;
      esac
    done
  done
done
python3 - "$work/samples" "$work/threads" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    side, name, rps, p50, p99, cpu = line.split()
    rows.setdefault((name, side), []).append((float(rps), p50, p99, int(cpu)))
threads = {}
for line in open(sys.argv[2]):
    side, n = line.split()
    threads[side] = n
print("| scenario (64 connections) | old req/s | new req/s | new/old | old p50 | new p50 | old CPU µs/req | new CPU µs/req |")
print("|---|---|---|---|---|---|---|---|")
for name in ("profile", "login", "401", "404"):
    o = rows.get((name, "old"), []); n = rows.get((name, "new"), [])
    if not o or not n: continue
    mo = statistics.median(r[0] for r in o); mn = statistics.median(r[0] for r in n)
    co = statistics.median(r[3] for r in o); cn = statistics.median(r[3] for r in n)
    print(f"| {name} | {mo:,.0f} | {mn:,.0f} | {mn/mo:.2f} | {o[len(o)//2][1]} | {n[len(n)//2][1]} | {co:.0f} | {cn:.0f} |")
print(f"\nthreads under load: old {threads.get('old','?')}, new {threads.get('new','?')}")
PY
