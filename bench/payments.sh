#!/usr/bin/env bash
# Recording a payment (POST /api/ledger/contract/payment of 1.00 on an expenditure contract whose
# price is never reached), alternating with its floor for several rounds:
#   16 bid sections: wrk at 16 connections, each paying in a bid section of its own, without and
#       with an Idempotency-Key; floor: bench-ledger pay-floor, 16 raw C API clients on the same
#       bid sections, each running transactions of one insert and three total updates at the
#       server's isolation. Target: rate >= 0.5 of the floor.
#   one bid section: the same at 16 connections on one contract (its writers wait for each other
#       on the bid section's lock row), with InnoDB's row lock waits and wait time of each run.
#   10,000 vs 10: the p50 of a payment at 1 connection on a bid section holding 10,000 payments
#       next to one holding 10 (both trimmed back before every run). Target: at most 1.5x.
#   2,000 sections: the same p50 on a bid section whose contract tree holds 2,000 more sections
#       (and 10 payments) next to the one of 10 payments. Reported.
# Every answer must be code 0 (the script stops otherwise).
#
# Without CM_DB_HOST a private MariaDB is started in the throw-away directory; with CM_DB_* (and
# CM_SIGN_SECRET / CM_COOKIE_SECRET) that database is used and gets 18 more bid sections in project
# 502. Starts <build>/cm-server itself (CM_BENCH_BUILD, default build-bench/, Release with
# -DCM_BUILD_BENCH=ON, built when missing) and stops it again.
# Settings: CM_BENCH_ROUNDS (5), CM_BENCH_SECONDS per throughput run (3), CM_BENCH_CONNECTIONS
# (16), CM_BENCH_PAYMENT_RUNS (200: payments per 1-connection run, each run given 2 s at most);
# CM_BENCH_SAMPLES_OUT: a file that gets every round's figures (bench/run.sh reads them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

rounds="${CM_BENCH_ROUNDS:-5}"
seconds="${CM_BENCH_SECONDS:-3}"
conns="${CM_BENCH_CONNECTIONS:-16}"
runs="${CM_BENCH_PAYMENT_RUNS:-200}"
build="${CM_BENCH_BUILD:-$cm_root/build-bench}"
project=502
if [ ! -x "$build/bench-ledger" ] || [ ! -x "$build/cm-server" ]; then
  cm_configure "$build" Release -DCM_BUILD_BENCH=ON && ninja -j2 -C "$build" cm-server bench-ledger
fi

bench_ledger_start payments cm_bench_payments "$build/cm-server" paybench paybench1 "$project"

# conns + 3 bid sections with one expenditure contract each, through the service: the first conns
# for the throughput runs, then the one that gets 10,000 payments, the one that keeps 10 and the
# one that gets 2,000 sections.
echo "creating $((conns + 3)) bid sections ..." >&2
# Contract numbers of this run only (a database given in CM_DB_* may hold earlier runs').
tag="$(date +%s)$RANDOM"
python3 - "$base" "$token" "$((conns + 3))" "$tag" >"$work/contracts" <<'PY'
import json, sys, urllib.request
base, token, count, tag = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def call(method, path, body=None):
    request = urllib.request.Request(base + path, method=method,
                                     data=None if body is None else json.dumps(body).encode())
    request.add_header("Content-Type", "application/json")
    request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, timeout=60) as answer:
        out = json.load(answer)
    if out.get("code") != 0:
        sys.exit("%s %s: %s" % (method, path, out))
    return out
top = call("GET", "/api/contract/section/all")["result"][0]["id"]
for n in range(1, count + 1):
    bid = call("POST", "/api/ledger/bidsection", {"parentId": top, "name": "支付标段%d" % n})
    bid = bid["data"]["bidsectionId"]
    sections = call("GET", "/api/ledger/sections?bidsectionId=%s&treeType=2" % bid)
    parent = sections["data"]["children"][0]["children"][0]["id"]
    made = call("POST", "/api/ledger/contract",
                {"bidsectionId": bid, "parentId": parent, "contractsType": 2, "code": "ZF-%s-%d" % (tag, n),
                 "name": "支付合同%d" % n, "price": "9999999999.00"})
    print(made["data"]["id"])
PY
head -n "$conns" "$work/contracts" >"$work/wide"
head -n 1 "$work/contracts" >"$work/one"
sed -n "$((conns + 1))p" "$work/contracts" >"$work/big"
sed -n "$((conns + 2))p" "$work/contracts" >"$work/small"
sed -n "$((conns + 3))p" "$work/contracts" >"$work/crowded"
# The numeric bid-section ids of the floor, in the order of the contracts.
bid_of() { sql -e "SELECT bidsection_id FROM cm_contracts WHERE project_id=$project and code='ZF-$tag-$1'"; }
wide_bids=()
for n in $(seq "$conns"); do wide_bids+=("$(bid_of "$n")"); done
one_bids=()
for _ in $(seq "$conns"); do one_bids+=("${wide_bids[0]}"); done
big_bid=$(bid_of $((conns + 1)))
small_bid=$(bid_of $((conns + 2)))
crowded_bid=$(bid_of $((conns + 3)))

# trim BID ROWS: the bid section's payments cut (or filled) to ROWS rows of 1.00, its totals set
# to their sums.
trim() {
  sql <<SQL
SET @c = (SELECT id FROM cm_contracts WHERE project_id=$project and bidsection_id=$1 and contracts_type=2);
SET @n = (SELECT COUNT(*) FROM cm_contracts_paid WHERE contracts_id=@c);
INSERT INTO cm_contracts_paid (contracts_id, project_id, bidsection_id, tree_id, time, price, way,
  create_user, account_id, remarks, annexes, create_time)
  SELECT c.id, c.project_id, c.bidsection_id, c.tree_id, NOW(), 1.00, '转账', 'seed', 0, '', 0, NOW()
  FROM cm_contracts c JOIN seq_1_to_$2 s WHERE c.id=@c and s.seq > @n;
SET @last = (SELECT id FROM cm_contracts_paid WHERE contracts_id=@c ORDER BY id LIMIT 1 OFFSET $(($2 - 1)));
DELETE FROM cm_contracts_paid WHERE contracts_id=@c and id > @last;
SET @sum = (SELECT COALESCE(SUM(price), 0) FROM cm_contracts_paid WHERE contracts_id=@c);
UPDATE cm_contracts SET paid=@sum, status=0 WHERE id=@c;
UPDATE cm_tree_contracts SET contracts_paid=@sum WHERE contract_id=@c;
UPDATE cm_tree SET contracts_paid=@sum WHERE project_id=$project and bidsection_id=$1;
SQL
}
trim "$big_bid" 10000
trim "$small_bid" 10
trim "$crowded_bid" 10
# crowd BID COUNT: COUNT more sections (without contracts) beside the contract's section.
crowd() {
  sql <<SQL
SET @parent = (SELECT s.parent_id FROM cm_tree_contracts s JOIN cm_contracts c ON s.contract_id=c.id
  WHERE c.project_id=$project and c.bidsection_id=$1 and c.contracts_type=2 LIMIT 1);
SET @top = (SELECT GREATEST(MAX(id), MAX(tree_id)) FROM cm_tree_contracts);
INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, depth, serial, sort, contract_id,
  contract_id2, project_id, bidsection_id, tree_type)
  SELECT @top + seq, @top + seq, @parent, CONCAT('分项', seq), 2, 1000 + seq, 0, 0, 0, $project, $1, 2
  FROM seq_1_to_$2;
SQL
}
crowd "$crowded_bid" 2000
sql -e "ANALYZE TABLE cm_contracts_paid, cm_contracts, cm_tree_contracts, cm_tree" >/dev/null

# wrk with the payment script -> "rps p50_ms p99_ms"; fails on an answer that is not code 0 or
# a socket error other than a time-out (a slow answer on a busy machine is noted, not fatal).
pay() {  # CONNECTIONS CONTRACTS_FILE KEYS [STOP_AFTER] [wrk options...]
  local c="$1" file="$2" keys="$3" stop="${4:-}" out
  shift $(($# < 4 ? $# : 4))
  out=$(wrk -t"$c" -c"$c" -d"${seconds}s" --timeout 10s --latency "$@" \
    -s "$cm_root/bench/payments.lua" "$base/api/ledger/contract/payment" -- \
    "$token" "$file" "$keys" ${stop:+"$stop"} 2>&1)
  local socket_errors
  socket_errors=$(grep 'Socket errors' <<<"$out" || true)
  if grep -q 'Non-2xx' <<<"$out" || grep -qE '(connect|read|write) [1-9]' <<<"$socket_errors" ||
    ! grep -q '^answers not code 0: 0$' <<<"$out"; then
    echo "payments not all recorded:" >&2
    echo "$out" >&2
    return 1
  fi
  [ -z "$socket_errors" ] || echo "note:$socket_errors" >&2
  printf '%s %s %s\n' "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(bench_to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")" \
    "$(bench_to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}
floor() { "$build/bench-ledger" pay-floor "$seconds" "$@" | awk '{print $2}'; }
# InnoDB's row lock counters: "<waits> <wait time in ms>".
locks() {
  sql -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Innodb_row_lock_waits', 'Innodb_row_lock_time')" |
    awk '$1 == "Innodb_row_lock_waits" {w = $2} $1 == "Innodb_row_lock_time" {t = $2} END {print w, t}'
}
# lock_delta BEFORE AFTER RPS -> "waits_per_request avg_wait_ms"
lock_delta() {
  awk -v b="$1" -v a="$2" -v r="$3" -v s="$seconds" 'BEGIN {
    split(b, x, " "); split(a, y, " "); w = y[1] - x[1]; t = y[2] - x[2]
    printf "%.2f %.2f", w / (r * s), (w > 0 ? t / w : 0) }'
}

# Warm-up: the server's statements prepared, the rows in the buffer pool.
pay "$conns" "$work/wide" - "" -d1s >/dev/null
"$build/bench-ledger" pay-floor 1 "${wide_bids[@]}" >/dev/null

samples="$work/samples"
: >"$samples"
for round in $(seq "$rounds"); do
  echo "round $round/$rounds" >&2
  # Each figure is taken into a variable first: a failed run then ends the script.
  result=$(pay "$conns" "$work/wide" -)
  echo "wide run $result" >>"$samples"
  result=$(pay "$conns" "$work/wide" "k$round-$RANDOM$RANDOM")
  echo "wide_keyed run $result" >>"$samples"
  result=$(floor "${wide_bids[@]}")
  echo "wide floor $result" >>"$samples"
  before=$(locks)
  result=$(pay "$conns" "$work/one" -)
  after=$(locks)
  echo "one run $result $(lock_delta "$before" "$after" "${result%% *}")" >>"$samples"
  before=$(locks)
  result=$(floor "${one_bids[@]}")
  after=$(locks)
  echo "one floor $result nan nan $(lock_delta "$before" "$after" "$result")" >>"$samples"
  trim "$big_bid" 10000
  trim "$small_bid" 10
  result=$(pay 1 "$work/big" - "$runs" -d2s)
  echo "big run $result" >>"$samples"
  result=$(pay 1 "$work/small" - "$runs" -d2s)
  echo "small run $result" >>"$samples"
  result=$(pay 1 "$work/crowded" - "$runs" -d2s)
  echo "crowded run $result" >>"$samples"
done

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
col() { awk -v n="$1" -v s="$2" -v c="$3" '$1 == n && $2 == s {print $c}' "$samples" | median; }
wide=$(col wide run 3)
wide_keyed=$(col wide_keyed run 3)
wide_floor=$(col wide floor 3)
one=$(col one run 3)
one_floor=$(col one floor 3)
big=$(col big run 4)
small=$(col small run 4)
crowded=$(col crowded run 4)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "medians of $rounds alternating rounds (wrk ${seconds}s at $conns connections; $runs payments per 1-connection run):"
echo "payment, $conns bid sections (one per connection): $wide req/s (p50 $(col wide run 4) ms)   floor (raw insert + 3 updates) $wide_floor tx/s   ratio $(ratio "$wide" "$wide_floor") (target >= 0.5)"
echo "payment with Idempotency-Key, $conns bid sections: $wide_keyed req/s (p50 $(col wide_keyed run 4) ms)   ratio $(ratio "$wide_keyed" "$wide_floor") (target >= 0.5)"
echo "payment, one bid section at $conns connections: $one req/s (p50 $(col one run 4) ms)   floor $one_floor tx/s   ratio $(ratio "$one" "$one_floor")"
echo "  row lock waits per payment $(col one run 6), mean wait $(col one run 7) ms;   floor: $(col one floor 6) per transaction, mean wait $(col one floor 7) ms"
# Each round's 10,000-vs-10 ratio (both measured within seconds of each other), median.
paired=$(paste <(awk '$1 == "big" {print $4}' "$samples") <(awk '$1 == "small" {print $4}' "$samples") |
  awk '{print $1 / $2}' | median)
echo "payment p50 at 1 connection, bid section of 10,000 payments: $big ms   of 10: $small ms   ratio $(ratio "$big" "$small") (target <= 1.5)   median of the rounds' ratios $(printf '%.2f' "$paired")"
echo "payment p50 at 1 connection, bid section of 2,000 sections: $crowded ms   of 1 section: $small ms   ratio $(ratio "$crowded" "$small")"
echo "rounds: $(tr '\n' ';' <"$samples")"
[ -z "${CM_BENCH_SAMPLES_OUT:-}" ] || cp "$samples" "$CM_BENCH_SAMPLES_OUT"
