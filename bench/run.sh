#!/usr/bin/env bash
# The performance harness: every hot path next to its floor, in one run, one Markdown table.
#
#   bench/run.sh
#
# Builds Release with the benchmarks into build-bench/, starts a private MariaDB (scripts/db.sh)
# in a throw-away directory and cm-server on a seeded dataset (5000 sections over 5 levels, 1000
# accounts, 200 uploads; for the contract ledger 1000 bid sections under 100 folders and 19,000
# contracts; a second server of the same build with the default settings, the statement log on,
# and a sysbench table for a standard point-read floor), then measures each scenario and its
# floor alternately for several rounds. The
# table (median requests/s or MiB/s, p50/p99 latency, ratio to the floor, target) is printed and
# written to bench/results/latest.md. Not part of the tests: the figures depend on the
# machine and on whatever else runs on it.
#
# Settings (environment):
#   CM_BENCH_ROUNDS       alternating rounds per scenario (default 3)
#   CM_BENCH_SECONDS      seconds per load run (default 5)
#   CM_BENCH_CONNECTIONS  concurrent connections of every throughput scenario and floor (16)
#   CM_BENCH_FILE_MIB     size of the upload/download file (50)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

rounds="${CM_BENCH_ROUNDS:-3}"
seconds="${CM_BENCH_SECONDS:-5}"
conns="${CM_BENCH_CONNECTIONS:-16}"
file_mib="${CM_BENCH_FILE_MIB:-50}"
build="$cm_root/build-bench"
results_dir="$cm_root/bench/results"

for tool in wrk curl python3 mariadbd; do
  command -v "$tool" >/dev/null || { echo "bench/run.sh needs $tool" >&2; exit 1; }
done

echo "building Release into $build ..." >&2
cm_configure "$build" Release -DCM_BUILD_BENCH=ON
ninja -j2 -C "$build" cm-server bench-bare-hello bench-tree-view bench-moves bench-restore bench-floors \
  bench-fetch bench-ledger >/dev/null

work="$(mktemp -d /tmp/cm-bench-run.XXXXXX)"
pids=()
cleanup() {
  cm_stop "${pids[@]}"
  cm_db_stop "$work/db" || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- database: the server's schema and a second one that the moves benchmark rebuilds
bench_db_up cm_bench cm_bench_moves
"$build/bench-tree-view" seed 5000 >/dev/null

# ---- cm-server in a working directory of its own (uploads stay in the throw-away directory)
bench_server_start "$build/cm-server" || { pids+=("$server_pid"); exit 1; }
pids+=("$server_pid")
# The same binary with the default settings beside it: the statement log on, into a file.
quiet_pid=$server_pid quiet_base=$base
bench_log_sql=1 bench_server_start "$build/cm-server" server-logged || { pids+=("$server_pid"); exit 1; }
pids+=("$server_pid")
logged_base=$base server_pid=$quiet_pid base=$quiet_base

# A standard tool's point-read floor on the same database: sysbench oltp_point_select, 8 threads.
command -v sysbench >/dev/null || bash "$cm_root/scripts/deps.sh"
cm_db_sql -e "CREATE DATABASE cm_bench_sysbench"
sysbench_options=(--db-driver=mysql --mysql-host=127.0.0.1 --mysql-port="$CM_DB_SERVER_PORT"
  --mysql-user=root --mysql-db=cm_bench_sysbench --tables=1 --table-size=10000)
sysbench oltp_point_select "${sysbench_options[@]}" prepare >/dev/null
sysbench_floor() {
  sysbench oltp_point_select "${sysbench_options[@]}" --threads=8 --time="$seconds" run |
    awk '/transactions:/ {gsub(/\(/, "", $3); print $3, "nan nan"}'
}

bare_port="$(cm_free_port)"
"$build/bench-bare-hello" "$bare_port" 2 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$bare_port/" && break; sleep 0.05; done
bare_url="http://127.0.0.1:$bare_port/"

# ---- seed: 1000 accounts (4 clients at a time) and 200 uploaded documents
echo "seeding accounts and uploads ..." >&2
seq 1000 | xargs -P4 -I{} curl -s -o /dev/null -H 'Content-Type: application/json' \
  -d '{"account":"bench{}","password":"secret{}"}' "$base/api/login/create/account"
head -c 65536 /dev/urandom >"$work/small.pdf"
seq 200 | xargs -P4 -I{} curl -s -o /dev/null -F "file=@$work/small.pdf;type=application/pdf" \
  "$base/api/upload"
credentials='{"account":"bench1","password":"secret1"}'
token=$(bench_token bench1 secret1)
root_id=$(curl -s "$base/api/contract/section/all?operation=1" |
  sed -n 's/.*"id": *"\([^"]*\)".*/\1/p' | head -1)

# ---- measuring: every run appends "scenario side round value p50_ms p99_ms" to $samples
samples="$work/samples"
: >"$samples"

# wrk's latency in ms ("812.00us", "3.10ms", "1.02s").
to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) printf "%.3f", v / 1000; else if (v ~ /ms$/) printf "%.3f", v + 0;
    else if (v ~ /s$/) printf "%.3f", v * 1000; else print "nan" }'
}

# wrk [wrk options] URL -> "rps p50 p99"; a run with errors is reported on standard error.
load() {
  local out
  out=$(wrk -t1 -d"${seconds}s" --latency "$@" 2>&1)
  local errors='Non-2xx|Socket errors'
  [ -z "${refusals_expected:-}" ] || errors='Socket errors'
  if grep -qE "$errors" <<<"$out"; then
    echo "note: $(grep -E "$errors" <<<"$out" | tr -s ' ') ($*)" >&2
  fi
  printf '%s %s %s\n' "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")" \
    "$(to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}

record() { echo "$1 $2 $3 $4" >>"$samples"; }

lua() {  # lua NAME METHOD [BODY] [AUTH]: a wrk script in $work/NAME.lua
  {
    echo "wrk.method = \"$2\""
    if [ -n "${3:-}" ]; then
      echo "wrk.body = '$3'"
      echo 'wrk.headers["Content-Type"] = "application/json"'
    fi
    if [ -n "${4:-}" ]; then echo "wrk.headers[\"Authorization\"] = \"Bearer $4\""; fi
  } >"$work/$1.lua"
}
lua unauthorised POST
lua login POST "$credentials"
lua add POST "{\"id\":\"$root_id\",\"name\":\"bench\",\"code2\":\"b\"}" "$token"

bare() { load -c"$conns" "$bare_url"; }
# The persistence benchmark's floor: raw prepared point reads on 8 threads.
point_floor() { echo "$("$build/bench-floors" point-read 8 "$seconds" | awk '{print $2}') nan nan"; }

status=$(curl -s -o /dev/null -w '%{http_code}' -X POST "$base/api/contract/section/add")
[ "$status" = 401 ] || echo "note: section/add without a token answers $status, not 401" >&2

for round in $(seq "$rounds"); do
  echo "round $round/$rounds: HTTP frame, signature, account, login" >&2
  record 401 run "$round" "$(refusals_expected=1 load -c"$conns" -s "$work/unauthorised.lua" "$base/api/contract/section/add")"
  record 401 floor "$round" "$(bare)"
  record 401_64 run "$round" "$(refusals_expected=1 load -c64 -s "$work/unauthorised.lua" "$base/api/contract/section/add")"
  record 401_64 floor "$round" "$(load -c64 "$bare_url")"
  record 404_64 run "$round" "$(refusals_expected=1 load -c64 "$base/api/no/such/route")"
  record 404_64 floor "$round" "$(load -c64 "$bare_url")"
  record oss run "$round" "$(load -c"$conns" "$base/api/oss/signature")"
  record oss floor "$round" "$(bare)"
  record oss64 run "$round" "$(load -c64 "$base/api/oss/signature")"
  record oss64 floor "$round" "$(load -c64 "$bare_url")"
  # The server's thread count is read in the middle of the run.
  (sleep "$((seconds / 2))"; awk '/^Threads:/ {print $2}' "/proc/$server_pid/status" >>"$work/threads") &
  record account run "$round" "$(load -c64 -H "Authorization: Bearer $token" "$base/api/projectAccount")"
  record account floor "$round" "$(point_floor)"
  record bare64 floor "$round" "$(load -c64 "$bare_url")"
  record login run "$round" "$(load -c64 -s "$work/login.lua" "$base/api/login")"
  record login floor "$round" "$(point_floor)"
  # The default settings: the statement log on.
  record account_logged run "$round" "$(load -c64 -H "Authorization: Bearer $token" "$logged_base/api/projectAccount")"
  record login_logged run "$round" "$(load -c64 -s "$work/login.lua" "$logged_base/api/login")"
  record sysbench floor "$round" "$(sysbench_floor)"
done

# The tree (one client: latency) before additions make it grow.
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: section tree" >&2
  record tree run "$round" "$(load -c1 "$base/api/contract/section/all")"
  tree_floor=$("$build/bench-floors" select-all 100)
  record tree floor "$round" "nan $(awk '{print $2, $4}' <<<"$tree_floor")"
done
# The tree right after an edit: every view follows a rename of a top-level section, so the stored
# tree is read and the view built again (no cached answer). One bench-fetch sends the rename and
# then the view over one kept-alive connection, 30 times, timing each view: a new client process
# per sample (and an awk starting beside it on these two cores) used to add 2-4 ms to the view.
# Floor: the raw 5000-row SELECT, each right after a one-row rename as the view's read is (the
# database reads a just-changed table more slowly), plus building the view and its JSON in memory.
section_id=$(curl -s "$base/api/contract/section/all?operation=1" |
  sed -n 's/.*"id": *"\([^"]*\)".*/\1/p' | sed -n 2p)
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
# The p50 of the handler times the request log gives for the tree views logged after line $1.
logged_view_p50() {
  tail -n +"$(($1 + 1))" "$work/server.err" | awk '$NF == "/api/contract/section/all" {
      t = $5; f = 1
      if (t ~ /µs$/) f = 0.001; else if (t ~ /ms$/) f = 1; else if (t ~ /s$/) f = 1000
      sub(/[^0-9.]+$/, "", t); print t * f }' |
    median
}
view_after_edit() {  # -> "nan p50 nan" of 30 renames, each followed by one view
  local timed log_start
  log_start=$(wc -l <"$work/server.err")
  timed=$("$build/bench-fetch" --runs 30 --bearer "$token" --before-each /api/contract/section/save \
    "{\"id\":\"$section_id\",\"name\":\"renamed%d\"}" "$base/api/contract/section/all")
  echo "nan $(awk '{print $1 * 1000}' <<<"$timed" | median) nan"
  record tree_edit_handler run "$round" "nan $(logged_view_p50 "$log_start") nan"
}
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: section tree after an edit" >&2
  record tree_edit run "$round" "$(view_after_edit)"
  select_ms=$("$build/bench-floors" select-after-edit 100 | awk '{print $2}')
  build_ms=$("$build/bench-tree-view" build | awk '/of 5000 rows/ {print $(NF-1)}')
  record tree_edit floor "$round" "nan $(awk -v a="$select_ms" -v b="$build_ms" 'BEGIN {print a + b}') nan"
  record tree_edit_handler floor "$round" "nan $(awk -v a="$select_ms" -v b="$build_ms" 'BEGIN {print a + b}') nan"
done
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: section additions" >&2
  record add run "$round" "$(load -c"$conns" -s "$work/add.lua" "$base/api/contract/section/add")"
  record add floor "$round" "$(echo "$("$build/bench-floors" insert-tx "$conns" "$seconds" | awk '{print $2}') nan nan")"
done

# upDepth through the store on a section with 1000 descendants, next to one raw UPDATE of the
# same rows (each line of bench-moves is a median of 20 runs).
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: moves" >&2
  moves=$(CM_DB_NAME=cm_bench_moves "$build/bench-moves" 20)
  record updepth run "$round" "nan $(awk '/upDepth/ {print $3}' <<<"$moves") nan"
  record updepth floor "$round" "nan $(awk '/floor:/ {print $(NF-1)}' <<<"$moves") nan"
done

# Restoring a deleted 1000-row subtree through the store, next to deleting it (each line of
# bench-restore is a median of 20 runs).
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: restore" >&2
  restore=$(CM_DB_NAME=cm_bench_moves "$build/bench-restore" 20)
  record restore run "$round" "nan $(awk '/RestoreDeleted/ {print $3}' <<<"$restore") nan"
  record restore floor "$round" "nan $(awk '/floor:/ {print $(NF-1)}' <<<"$restore") nan"
done

# The contract ledger's two reads at one connection (latency), each next to its raw statements:
# the contract list (a page of 20 and the total of a 10,000-contract bid section) and the folder
# and bid-section tree (1000 bid sections under 100 folders).
bench_ledger_seed "$build/bench-ledger"
ledger_auth="Authorization: Bearer $ledger_token"
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: ledger contract list and tree" >&2
  record ledger_list run "$round" "$(load -c1 -H "$ledger_auth" "$base$(bench_ledger_list_path)")"
  record ledger_list floor "$round" "nan $("$build/bench-ledger" list-floor "$bench_ledger_project" 1 200 2>/dev/null | awk '{print $2, $4}')"
  record ledger_tree run "$round" "$(load -c1 -H "$ledger_auth" "$base$bench_ledger_tree_path")"
  record ledger_tree floor "$round" "nan $("$build/bench-ledger" tree-floor "$bench_ledger_project" 200 2>/dev/null | awk '{print $2, $4}')"
done

# Recording a payment next to raw transactions of one insert and three total updates on the same
# database: 16 connections on 16 bid sections, then all on one bid section; and a payment's p50 at
# one connection on a bid section of 10,000 payments next to one of 10, and on one of 2,000
# sections (bench/payments.sh).
CM_BENCH_ROUNDS="$rounds" CM_BENCH_SECONDS="$seconds" CM_BENCH_CONNECTIONS="$conns" \
  CM_BENCH_BUILD="$build" CM_BENCH_SAMPLES_OUT="$work/payments.samples" \
  bash "$cm_root/bench/payments.sh" >"$work/payments.out"
awk '{ n[$1 $2]++ }
  $2 == "run" && $1 != "small" && $1 != "big" && $1 != "crowded" { print "pay_" $1, "run", n[$1 $2], $3, $4, $5 }
  $1 == "big" { print "pay10k run", n[$1 $2], "nan", $4, $5 }
  $1 == "small" { print "pay10k floor", n[$1 $2], "nan", $4, $5
                  print "paysections floor", n[$1 $2], "nan", $4, $5 }
  $1 == "crowded" { print "paysections run", n[$1 $2], "nan", $4, $5 }
  $2 == "floor" { print "pay_" $1, "floor", n[$1 $2], $3, "nan nan"
                  if ($1 == "wide") print "pay_wide_keyed floor", n[$1 $2], $3, "nan nan" }' \
  "$work/payments.samples" >>"$samples"

# Closing (with unlocking in turn), editing and deleting contracts at 16 connections on 16 bid
# sections, each next to raw transactions of the same statements on the same bid sections
# (bench/contract_writes.sh).
CM_BENCH_ROUNDS="$rounds" CM_BENCH_SECONDS="$seconds" CM_BENCH_CONNECTIONS="$conns" \
  CM_BENCH_BUILD="$build" CM_BENCH_SAMPLES_OUT="$work/contract_writes.samples" \
  bash "$cm_root/bench/contract_writes.sh" >"$work/contract_writes.out"
awk '$2 != "supply" { n[$1 $2]++; print "contract_" $1, $2, n[$1 $2], $3, ($2 == "run" ? $4 " " $5 : "nan nan") }' \
  "$work/contract_writes.samples" >>"$samples"

# 50 MiB upload next to dd writing the same bytes, download next to cat (both from page cache).
file="$work/bench.pdf"
head -c "$((file_mib * 1048576))" /dev/urandom >"$file"
mibps() { awk -v s="$1" -v m="$file_mib" 'BEGIN { printf "%.1f", m / s }'; }
elapsed() { local t0; t0=$(date +%s.%N); "$@" >/dev/null; awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.4f", b - a }'; }
for round in $(seq "$rounds"); do
  echo "round $round/$rounds: upload and download" >&2
  answer=$(curl -s -w '\n%{time_total}' -F "file=@$file;type=application/pdf" "$base/api/upload")
  fid=$(head -n -1 <<<"$answer" | sed -n 's/.*"data": *"\([^"]*\)".*/\1/p')
  [ -n "$fid" ] || { echo "upload failed: $answer" >&2; exit 1; }
  s=$(tail -n1 <<<"$answer")
  record upload run "$round" "$(mibps "$s") $(awk -v s="$s" 'BEGIN { print s * 1000 }') nan"
  s=$(elapsed dd if="$file" of="$work/dd.out" bs=1M status=none)
  rm -f "$work/dd.out"
  record upload floor "$round" "$(mibps "$s") $(awk -v s="$s" 'BEGIN { print s * 1000 }') nan"
  s=$("$build/bench-fetch" "$base/api/upload/file?id=$fid")
  s=${s%% *}
  record download run "$round" "$(mibps "$s") $(awk -v s="$s" 'BEGIN { print s * 1000 }') nan"
  s=$(elapsed cat "$file")
  record download floor "$round" "$(mibps "$s") $(awk -v s="$s" 'BEGIN { print s * 1000 }') nan"
done

# ---- the table
mkdir -p "$results_dir"
threads_under_load=$(sort -n "$work/threads" 2>/dev/null | tail -1)
python3 - "$samples" "$rounds" "$conns" "$file_mib" "${threads_under_load:-?}" <<'PY' | tee "$results_dir/latest.md"
import math, statistics, sys, datetime
path, rounds, conns, mib, threads = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
data = {}
for line in open(path):
    name, side, _round, value, p50, p99 = line.split()
    data.setdefault((name, side), []).append([float(value), float(p50), float(p99)])

# The combined floor of a request that is one HTTP exchange plus one point read:
# 1 / (1/bare hello + 1/raw point read), both at their medians.
def _median(name, side):
    vals = [s[0] for s in data.get((name, side), []) if not math.isnan(s[0])]
    return statistics.median(vals) if vals else math.nan
combined = 1 / (1 / _median("bare64", "floor") + 1 / _median("account", "floor"))
for name in ("account", "login"):
    data[(name + "_combined", "run")] = data.get((name, "run"), [])
    data[(name + "_combined", "floor")] = [[combined, math.nan, math.nan]]
data[("combined", "run")] = [[combined, math.nan, math.nan]]
# The same with a standard tool's point read, sysbench oltp_point_select on 8 threads.
sysbench_combined = 1 / (1 / _median("bare64", "floor") + 1 / _median("sysbench", "floor"))
for name in ("account", "login", "account_logged", "login_logged"):
    data[(name + "_sysbench", "run")] = data.get((name, "run"), [])
    data[(name + "_sysbench", "floor")] = [[sysbench_combined, math.nan, math.nan]]
data[("sysbench_combined", "run")] = [[sysbench_combined, math.nan, math.nan]]
data[("sysbench_combined", "floor")] = data.get(("sysbench", "floor"), [])
# The statement log's cost: the profile with the log on (default) over the same with it off.
for name in ("account", "login"):
    data[(name + "_log", "run")] = data.get((name + "_logged", "run"), [])
    data[(name + "_log", "floor")] = data.get((name, "run"), [])

def med(name, side, i):
    vals = [s[i] for s in data.get((name, side), []) if not math.isnan(s[i])]
    return statistics.median(vals) if vals else math.nan

def fmt(v, unit=""):
    return "—" if math.isnan(v) else (f"{v:,.0f}" if v >= 100 else f"{v:.2f}") + unit

# name, scenario, floor, unit, compare ("rate": run/floor >= target; "latency": run/floor <= target), target
# (None: reported next to its floor, no target)
rows = [
    ("401", "POST /api/contract/section/add without token (401)", "bare Beast hello", "req/s", "rate", 0.5),
    ("oss", "GET /api/oss/signature", "bare Beast hello", "req/s", "rate", None),
    ("oss64", "GET /api/oss/signature, 64 connections", "bare Beast hello, 64 connections", "req/s", "rate", 0.5),
    ("401_64", "POST /api/contract/section/add without token (401), 64 connections", "bare Beast hello, 64 connections", "req/s", "rate", 0.7),
    ("404_64", "GET of an unknown route (404), 64 connections", "bare Beast hello, 64 connections", "req/s", "rate", 0.7),
    ("account", "GET /api/projectAccount (valid token), 64 connections", "raw prepared point read, 8 threads", "req/s", "rate", 0.7),
    ("login", "POST /api/login, 64 connections", "raw prepared point read, 8 threads", "req/s", "rate", None),
    ("combined", "combined floor 1/(1/bare hello + 1/raw point read), 64 connections", "—", "req/s", "rate", None),
    ("account_combined", "GET /api/projectAccount (valid token), 64 connections", "combined floor", "req/s", "rate", 0.8),
    ("login_combined", "POST /api/login, 64 connections", "combined floor", "req/s", "rate", 0.7),
    ("sysbench_combined", "combined floor 1/(1/bare hello + 1/sysbench point select), 64 connections", "sysbench oltp_point_select, 8 threads", "req/s", "rate", None),
    ("account_logged_sysbench", "GET /api/projectAccount, 64 connections, default settings (statement log on, to a file)", "combined floor with sysbench", "req/s", "rate", 0.8),
    ("login_logged_sysbench", "POST /api/login, 64 connections, default settings", "combined floor with sysbench", "req/s", "rate", 0.7),
    ("account_sysbench", "GET /api/projectAccount, 64 connections, CM_LOG_SQL=0", "combined floor with sysbench", "req/s", "rate", None),
    ("login_sysbench", "POST /api/login, 64 connections, CM_LOG_SQL=0", "combined floor with sysbench", "req/s", "rate", None),
    ("account_log", "statement log: GET /api/projectAccount with the log on", "the same with CM_LOG_SQL=0", "req/s", "rate", 0.95),
    ("login_log", "statement log: POST /api/login with the log on", "the same with CM_LOG_SQL=0", "req/s", "rate", None),
    ("tree", "GET /api/contract/section/all, 5000 rows, 1 connection", "raw 5000-row SELECT", "req/s", "latency", 2.0),
    ("tree_edit", "GET /api/contract/section/all right after an edit, 5000 rows, 1 connection", "raw 5000-row SELECT after a rename + view build", "", "latency", 1.3),
    ("tree_edit_handler", "(the same views: the handler's own time from the request log, without sending 3.7 MB)", "raw 5000-row SELECT after a rename + view build", "", "latency", None),
    ("add", "POST /api/contract/section/add", "raw insert transaction", "req/s", "rate", None),
    ("updepth", "upDepth of a 1000-row subtree (store)", "raw 1000-row UPDATE", "", "latency", 3.0),
    ("restore", "restore of a deleted 1000-row subtree (store)", "deleting it (store)", "", "latency", 2.0),
    ("ledger_list", "GET /api/ledger/contracts, page of 20 + total of 10,000 contracts, 1 connection", "raw COUNT + page SELECT", "", "latency", 2.0),
    ("ledger_tree", "GET /api/ledger/tree, 1000 bid sections under 100 folders, 1 connection", "raw SELECT of the 1100 live cm_tree rows", "", "latency", 2.0),
    ("pay_wide", f"POST /api/ledger/contract/payment, {conns} bid sections (one per connection)", "raw insert + 3 updates transaction, same bid sections", "req/s", "rate", 0.5),
    ("pay_wide_keyed", f"POST /api/ledger/contract/payment with an Idempotency-Key, {conns} bid sections", "raw insert + 3 updates transaction, same bid sections", "req/s", "rate", 0.5),
    ("pay_one", f"POST /api/ledger/contract/payment, one bid section, {conns} connections", "raw insert + 3 updates transaction, one bid section", "req/s", "rate", None),
    ("pay10k", "payment on a bid section of 10,000 payments, 1 connection", "the same on one of 10 payments", "", "latency", 1.5),
    ("paysections", "payment on a bid section of 2,000 sections, 1 connection", "the same on one of 1 section", "", "latency", None),
    ("contract_close", f"POST /api/ledger/contract/close and /unlock in turn, {conns} bid sections (one per connection)", "raw transactions of the same statements, same contracts", "req/s", "rate", 0.5),
    ("contract_update", f"POST /api/ledger/contract/update, {conns} bid sections (one per connection)", "raw transactions of the same statements, same contracts", "req/s", "rate", 0.5),
    ("contract_delete", f"DELETE /api/ledger/contract, {conns} bid sections (one per connection)", "raw transactions of the same statements on the same kind of rows", "req/s", "rate", 0.5),
    ("upload", f"upload of {mib} MiB", "dd", "MiB/s", "rate", None),
    ("download", f"download of {mib} MiB", "cat", "MiB/s", "rate", 0.5),
]
print(f"# Benchmarks {datetime.datetime.now():%Y-%m-%d %H:%M}")
print()
print(f"Medians of {rounds} alternating rounds; throughput runs at {conns} connections. "
      "Ratio: scenario/floor rate, or for latency targets scenario p50 / floor p50.")
print()
print("| scenario | rate | p50 ms | p99 ms | floor | floor rate | floor p50 ms | floor p99 ms | ratio | target | met |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for name, scenario, floor, unit, kind, target in rows:
    if kind == "rate":
        ratio = med(name, "run", 0) / med(name, "floor", 0)
        ok, tgt = (target is None or ratio >= target), f"≥ {target}"
    else:
        ratio = med(name, "run", 1) / med(name, "floor", 1)
        ok, tgt = (target is None or ratio <= target), f"≤ {target}×"
    if target is None:
        tgt = "reported"
    met = "—" if math.isnan(ratio) or target is None else ("yes" if ok else "no")
    u = f" {unit}" if unit else ""
    print(f"| {scenario} | {fmt(med(name, 'run', 0), u)} | {fmt(med(name, 'run', 1))} | "
          f"{fmt(med(name, 'run', 2))} | {floor} | {fmt(med(name, 'floor', 0), u)} | "
          f"{fmt(med(name, 'floor', 1))} | {fmt(med(name, 'floor', 2))} | {fmt(ratio)} | {tgt} | {met} |")
print()
print(f"Server threads during the 64-connection profile run: {threads}.")
PY
grep 'row lock waits' "$work/payments.out" | sed 's/^ */Payments on one bid section: /' | tee -a "$results_dir/latest.md"
