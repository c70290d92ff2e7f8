#!/usr/bin/env bash
# The contract ledger's two reads over HTTP, each next to its floor, alternating in one run:
#   GET /api/ledger/contracts?bidsectionId=..&page=1&pageSize=20 on a bid section of 10,000
#       contracts (one page of 20 and the total): wrk p50 at 1 connection; floor: the COUNT and
#       the page's SELECT on the same database through the raw C API (median). Target: <= 2x.
#   GET /api/ledger/tree with 1000 bid sections under 100 folders: wrk p50 at 1 connection;
#       floor: the SELECT of the project's live cm_tree rows, every column, through the raw C API
#       (median). Target: <= 2x.
# Then where the tree's time goes: the raw read of the 13 columns the route reads, the store's
# read, the nesting and the answer's JSON, each timed in one process (bench-ledger tree-parts).
#
# Without CM_DB_HOST a private MariaDB is started in the throw-away directory; with CM_DB_* (and
# CM_SIGN_SECRET / CM_COOKIE_SECRET) that database is used, and its cm_tree, cm_bidsection and
# cm_contracts are REPLACED. Starts <build>/cm-server itself (CM_BENCH_BUILD, default
# build-bench/, Release with -DCM_BUILD_BENCH=ON, built when missing) and stops it again.
# Settings: CM_BENCH_ROUNDS (7), CM_BENCH_SECONDS per wrk run (3), CM_BENCH_FLOOR_RUNS (150).
# Many short alternating rounds: on a shared machine a burst of other work then spoils a round of
# each side rather than the whole of one side.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

rounds="${CM_BENCH_ROUNDS:-7}"
seconds="${CM_BENCH_SECONDS:-3}"
floor_runs="${CM_BENCH_FLOOR_RUNS:-150}"
build="${CM_BENCH_BUILD:-$cm_root/build-bench}"
if [ ! -x "$build/bench-ledger" ] || [ ! -x "$build/cm-server" ]; then
  cm_configure "$build" Release -DCM_BUILD_BENCH=ON && ninja -j2 -C "$build" cm-server bench-ledger
fi

bench_work ledger
if [ -z "${CM_DB_HOST:-}" ]; then
  # The private database goes with the throw-away directory, after the server.
  cleanup_with_db() {
    cm_stop "$bench_started_pid"
    cm_db_stop "$work/db" || true
    rm -rf "$work"
  }
  trap cleanup_with_db EXIT
  bench_db_up cm_bench_ledger
fi

bench_own_server "$build/cm-server"
bench_ledger_seed "$build/bench-ledger"
list_url="$base$(bench_ledger_list_path)"
tree_url="$base$bench_ledger_tree_path"
auth="Authorization: Bearer $ledger_token"
for url in "$list_url" "$tree_url"; do
  answer=$(curl -s -H "$auth" "$url")
  grep -q '"code": *0' <<<"${answer:0:300}" || { echo "not answered: $url: ${answer:0:300}" >&2; exit 1; }
done
grep -q '"total": *10000' <<<"$(curl -s -H "$auth" "$list_url")" ||
  echo "note: the contract list does not show a total of 10000" >&2

# wrk -t1 -c1 on URL -> p50 in ms; errors are reported on standard error.
p50_of() {
  local out
  out=$(wrk -t1 -c1 -d"${seconds}s" --latency -H "$auth" "$1" 2>&1)
  grep -E 'Non-2xx|Socket errors' <<<"$out" >&2 || true
  bench_to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Warm-up: the server's statements prepared, the rows in the buffer pool.
for url in "$list_url" "$tree_url"; do wrk -t1 -c1 -d1s -H "$auth" "$url" >/dev/null; done

: >"$work/samples"
for round in $(seq "$rounds"); do
  echo "round $round/$rounds" >&2
  echo "list run $(p50_of "$list_url")" >>"$work/samples"
  echo "list floor $("$build/bench-ledger" list-floor "$bench_ledger_project" 1 "$floor_runs" 2>/dev/null | awk '{print $2}')" >>"$work/samples"
  echo "tree run $(p50_of "$tree_url")" >>"$work/samples"
  echo "tree floor $("$build/bench-ledger" tree-floor "$bench_ledger_project" "$floor_runs" 2>/dev/null | awk '{print $2}')" >>"$work/samples"
done

figure() { awk -v n="$1" -v s="$2" '$1 == n && $2 == s {print $3}' "$work/samples" | median; }
# The ratio of each round's endpoint p50 to the floor measured right after it, median.
paired() {
  paste <(awk -v n="$1" '$1 == n && $2 == "run" {print $3}' "$work/samples") \
    <(awk -v n="$1" '$1 == n && $2 == "floor" {print $3}' "$work/samples") |
    awk '{print $1 / $2}' | median
}
report() {  # NAME TITLE FLOOR-TITLE
  local run floor
  run=$(figure "$1" run)
  floor=$(figure "$1" floor)
  printf '%s\n  endpoint p50 %.3f ms (1 connection)   floor (%s) p50 %.3f ms   ratio %.2f (target <= 2)   median of the rounds'"'"' ratios %.2f\n' \
    "$2" "$run" "$3" "$floor" "$(awk -v a="$run" -v b="$floor" 'BEGIN {print a / b}')" "$(paired "$1")"
}
echo "medians of $rounds alternating rounds (wrk ${seconds}s each; floors $floor_runs runs each):"
report list "GET /api/ledger/contracts, page 1 of 20, bid section of 10,000 contracts" \
  "raw COUNT + page SELECT"
report tree "GET /api/ledger/tree, 1000 bid sections under 100 folders" \
  "raw SELECT of the 1100 live cm_tree rows"
echo "rounds: $(tr '\n' ';' <"$work/samples")"
echo "the tree's parts in one process (medians):"
"$build/bench-ledger" tree-parts "$bench_ledger_project" 50 | sed 's/^/  /'
