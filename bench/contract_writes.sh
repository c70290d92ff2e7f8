#!/usr/bin/env bash
# The ledger's contract writes at 16 connections on 16 bid sections (one per connection), each
# alternating with its floor for several rounds: wrk on the route next to bench-ledger
# contract-floor, 16 raw C API clients on the same bid sections running the statements the store
# runs for it (src/dao/contract_dao.cpp), at the server's isolation. Target: rate >= 0.5 of the
# floor.
#   close:  POST /api/ledger/contract/close and /unlock in turn on one contract per connection;
#           the floor closes and unlocks in turn too
#   update: POST /api/ledger/contract/update of one contract per connection, two edits (name and
#           price) in turn (its bid section holds 2 contracts); the floor the same two edits
#   delete: DELETE /api/ledger/contract of fresh contracts, each of 16 bid sections refilled before
#           every run (service and floor alike) to the same number of contracts with their section
#           rows, copies by SQL of one made through the service; the floor deletes those rows too
# Every answer must be code 0 (the script stops otherwise).
#
# Without CM_DB_HOST a private MariaDB is started in the throw-away directory; with CM_DB_* (and
# CM_SIGN_SECRET / CM_COOKIE_SECRET) that database is used and gets 32 more bid sections in project
# 503. Starts <build>/cm-server itself (CM_BENCH_BUILD, default build-bench/, Release with
# -DCM_BUILD_BENCH=ON, built when missing) and stops it again.
# Settings: CM_BENCH_ROUNDS (5), CM_BENCH_SECONDS per run (3), CM_BENCH_CONNECTIONS (16),
# CM_BENCH_DELETE_SUPPLY (contracts per bid section before each delete run; default: 3 times what
# the warm-up's faster side deletes in a run, raised to twice the fastest delete run so far, at
# least 300); CM_BENCH_SAMPLES_OUT: a file that gets every round's figures (bench/run.sh reads
# them).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

rounds="${CM_BENCH_ROUNDS:-5}"
seconds="${CM_BENCH_SECONDS:-3}"
conns="${CM_BENCH_CONNECTIONS:-16}"
build="${CM_BENCH_BUILD:-$cm_root/build-bench}"
project=503
if [ ! -x "$build/bench-ledger" ] || [ ! -x "$build/cm-server" ]; then
  cm_configure "$build" Release -DCM_BUILD_BENCH=ON && ninja -j2 -C "$build" cm-server bench-ledger
fi

bench_ledger_start contract-writes cm_bench_contract_writes "$build/cm-server" cwbench cwbench1 "$project"

# 2 x conns bid sections through the service, each with an expenditure contract on a section of
# its own: in the first conns a second one (the first is closed, the second edited); the other
# conns keep theirs as the model of the delete supply.
echo "creating $((2 * conns)) bid sections ..." >&2
tag="$(date +%s)$RANDOM"  # contract numbers of this run only (CM_DB_* may hold earlier runs')
python3 - "$base" "$token" "$conns" "$tag" <<'PY'
import json, sys, urllib.request
base, token, conns, tag = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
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
for n in range(1, 2 * conns + 1):
    bid = call("POST", "/api/ledger/bidsection", {"parentId": top, "name": "合同写标段%d" % n})
    bid = bid["data"]["bidsectionId"]
    sections = call("GET", "/api/ledger/sections?bidsectionId=%s&treeType=2" % bid)
    parent = sections["data"]["children"][0]["children"][0]["id"]
    for kind in ("cu" if n <= conns else "d"):
        call("POST", "/api/ledger/contract",
             {"bidsectionId": bid, "parentId": parent, "contractsType": 2,
              "code": "CW-%s-%s%d" % (tag, kind, n), "name": "合同写%s%d" % (kind, n),
              "price": "1000000.00"})
PY
# The numeric ids of the contracts, in bid-section order.
ids_of() {
  local n
  for n in $(seq "$2" "$3"); do sql -e "SELECT id FROM cm_contracts WHERE project_id=$project and code='CW-$tag-$1$n'"; done
}
mapfile -t close_ids < <(ids_of c 1 "$conns")
mapfile -t update_ids < <(ids_of u 1 "$conns")
mapfile -t models < <(ids_of d $((conns + 1)) $((2 * conns)))
models_list=$(IFS=,; echo "${models[*]}")
delete_bids=()
for id in "${models[@]}"; do delete_bids+=("$(sql -e "SELECT bidsection_id FROM cm_contracts WHERE id=$id")"); done
bids_list=$(IFS=,; echo "${delete_bids[*]}")
encrypt() { printf '%s\n' "$@" | "$build/bench-ledger" encrypt-ids; }
encrypt "${close_ids[@]}" >"$work/close"
encrypt "${update_ids[@]}" >"$work/update"

# refill COUNT: each delete bid section back to its model contract and COUNT copies of it, each
# with a copy of the model's section row beside it; the bid sections' figures refreshed. Writes
# "<bid-section index> <encrypted id>" of the copies to $work/delete.
refill() {
  {
    cat <<SQL
DELETE FROM cm_tree_contracts WHERE project_id=$project and bidsection_id IN ($bids_list)
  and contract_id<>0 and contract_id NOT IN ($models_list);
DELETE FROM cm_contracts WHERE project_id=$project and bidsection_id IN ($bids_list)
  and id NOT IN ($models_list);
SQL
    local model
    for model in "${models[@]}"; do
      cat <<SQL
SET @s = (SELECT GREATEST(MAX(id), MAX(tree_id)) FROM cm_tree_contracts);
SET @c = (SELECT MAX(id) FROM cm_contracts);
INSERT INTO cm_tree_contracts (id, tree_id, parent_id, name, code, code2, depth, serial, attribution,
  sort, contract_id, contract_id2, contract_name, contract_code, create_time, project_id,
  bidsection_id, tree_type, contract_price, contract_returned, contracts_paid, contract_status,
  contract_locking)
  SELECT @s + seq, @s + seq, parent_id, CONCAT(name, seq), code, code2, depth, serial + seq,
    attribution, sort, @c + seq, contract_id2, contract_name, CONCAT(contract_code, '-', seq),
    create_time, project_id, bidsection_id, tree_type, contract_price, contract_returned,
    contracts_paid, contract_status, contract_locking
  FROM cm_tree_contracts JOIN seq_1_to_$1 WHERE contract_id=$model;
INSERT INTO cm_contracts (id, tree_id, contracts_type, project_id, bidsection_id, name, content,
  code, party_a, party_a_signer, party_b, party_b_signer, signer_time, remarks, price, returned,
  paid, status, locking, create_time, update_time)
  SELECT @c + seq, @s + seq, contracts_type, project_id, bidsection_id, name, content,
    CONCAT(code, '-', seq), party_a, party_a_signer, party_b, party_b_signer, signer_time,
    remarks, price, returned, paid, status, locking, create_time, update_time
  FROM cm_contracts JOIN seq_1_to_$1 WHERE id=$model;
SQL
    done
    cat <<SQL
UPDATE cm_tree t SET
  contracts = (SELECT COUNT(*) FROM cm_contracts c
    WHERE c.project_id=t.project_id and c.bidsection_id=t.bidsection_id),
  contracts_pay = (SELECT COALESCE(SUM(price), 0) FROM cm_contracts c
    WHERE c.project_id=t.project_id and c.bidsection_id=t.bidsection_id and c.contracts_type=2)
  WHERE t.project_id=$project and t.bidsection_id IN ($bids_list);
ANALYZE TABLE cm_contracts, cm_tree_contracts;
SQL
  } | sql >/dev/null
  # The refill's deletes purged before the run (at most 10 s), for the run and the floor alike.
  local _
  for _ in $(seq 50); do
    [ "$(sql -e "SHOW GLOBAL STATUS LIKE 'Innodb_history_list_length'" | awk '{print $2}')" -lt 500 ] &&
      break
    sleep 0.2
  done
  sql -e "SELECT bidsection_id, id FROM cm_contracts WHERE project_id=$project and
    bidsection_id IN ($bids_list) and id NOT IN ($models_list) ORDER BY bidsection_id, id" >"$work/supply"
  [ "$(wc -l <"$work/supply")" -eq $(($1 * conns)) ] || { echo "refill: not $1 copies each" >&2; return 1; }
  paste -d' ' \
    <(awk -v bids="$bids_list" 'BEGIN { n = split(bids, b, ","); for (i = 1; i <= n; i++) at[b[i]] = i }
      { print at[$1] }' "$work/supply") \
    <(awk '{ print $2 }' "$work/supply" | "$build/bench-ledger" encrypt-ids) >"$work/delete"
}

# write MODE [wrk options...] -> "rps p50_ms p99_ms"; fails on an answer that is not code 0, an
# exhausted delete supply, or a socket error other than a time-out.
write() {
  local mode="$1" out
  shift
  out=$(wrk -t"$conns" -c"$conns" -d"${seconds}s" --timeout 10s --latency "$@" \
    -s "$cm_root/bench/contract_writes.lua" "$base" -- "$token" "$mode" "$work/$mode" 2>&1)
  local socket_errors
  socket_errors=$(grep 'Socket errors' <<<"$out" || true)
  if grep -q 'Non-2xx' <<<"$out" || grep -qE '(connect|read|write) [1-9]' <<<"$socket_errors" ||
    ! grep -q '^answers not code 0: 0$' <<<"$out" || ! grep -q '^delete supply exhausted: 0$' <<<"$out"; then
    echo "$mode: not every write done (raise CM_BENCH_DELETE_SUPPLY if the supply ran out):" >&2
    echo "$out" >&2
    return 1
  fi
  [ -z "$socket_errors" ] || echo "note:$socket_errors" >&2
  printf '%s %s %s\n' "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(bench_to_ms "$(awk '$1 == "50%" {print $2}' <<<"$out")")" \
    "$(bench_to_ms "$(awk '$1 == "99%" {print $2}' <<<"$out")")"
}
# floor MODE SECONDS IDS... -> "rps retries"
floor() {
  "$build/bench-ledger" contract-floor "$@" | awk '{print $2, $4}'
}

# Warm-up: the server's statements prepared, the rows in the buffer pool; the delete rates of the
# warm-up size the supply.
write close -d1s >/dev/null
write update -d1s >/dev/null
floor close 1 "${close_ids[@]}" >/dev/null
floor update 1 "${update_ids[@]}" >/dev/null
refill 300
write delete -d1s >"$work/warm"
refill 300
floor delete 1 "${delete_bids[@]}" >>"$work/warm"
# supply_for FACTOR < RATES: FACTOR times what the fastest of the delete rates (one a line)
# deletes in a run on one bid section (at least 300).
supply_for() {
  awk -v f="$1" -v s="$seconds" -v c="$conns" '{ if ($1 + 0 > m) m = $1 + 0 }
    END { n = int(f * m * s / c) + 1; print (n < 300 ? 300 : n) }'
}
supply="${CM_BENCH_DELETE_SUPPLY:-$(awk '{ print $1 }' "$work/warm" | supply_for 3)}"

samples="$work/samples"
: >"$samples"
for round in $(seq "$rounds"); do
  echo "round $round/$rounds" >&2
  # Each figure is taken into a variable first: a failed run then ends the script.
  result=$(write close)
  echo "close run $result" >>"$samples"
  result=$(floor close "$seconds" "${close_ids[@]}")
  echo "close floor $result" >>"$samples"
  result=$(write update)
  echo "update run $result" >>"$samples"
  result=$(floor update "$seconds" "${update_ids[@]}")
  echo "update floor $result" >>"$samples"
  # Never less than twice what the fastest delete run so far took.
  if [ -z "${CM_BENCH_DELETE_SUPPLY:-}" ] && [ -s "$samples" ]; then
    more=$(awk '$1 == "delete" && $2 != "supply" { print $3 }' "$samples" | supply_for 2)
    [ "$more" -le "$supply" ] || supply=$more
  fi
  refill "$supply"
  result=$(write delete)
  echo "delete run $result" >>"$samples"
  refill "$supply"
  echo "delete supply $supply" >>"$samples"
  result=$(floor delete "$seconds" "${delete_bids[@]}")
  echo "delete floor $result" >>"$samples"
done

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
col() { awk -v n="$1" -v s="$2" -v c="$3" '$1 == n && $2 == s {print $c}' "$samples" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "medians of $rounds alternating rounds (wrk ${seconds}s at $conns connections, one bid section each):"
for mode in close update delete; do
  run=$(col "$mode" run 3)
  low=$(col "$mode" floor 3)
  # Each round's ratio (both measured within seconds of each other), median.
  paired=$(paste <(awk -v m="$mode" '$1 == m && $2 == "run" {print $3}' "$samples") \
    <(awk -v m="$mode" '$1 == m && $2 == "floor" {print $3}' "$samples") |
    awk '{print $1 / $2}' | median)
  echo "contract $mode: $run req/s (p50 $(col "$mode" run 4) ms, p99 $(col "$mode" run 5) ms)" \
    "  floor $low tx/s (deadlock retries $(col "$mode" floor 4))   ratio $(ratio "$run" "$low")" \
    "(target >= 0.5)   median of the rounds' ratios $(printf '%.2f' "$paired")"
done
echo "delete: $(awk '$1 == "delete" && $2 == "supply" {print $3}' "$samples" | paste -sd/) contracts per bid section before the rounds' runs"
echo "rounds: $(tr '\n' ';' <"$samples")"
[ -z "${CM_BENCH_SAMPLES_OUT:-}" ] || cp "$samples" "$CM_BENCH_SAMPLES_OUT"
