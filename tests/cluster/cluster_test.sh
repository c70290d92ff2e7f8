#!/usr/bin/env bash
# The service on a three-node Galera cluster (scripts/cluster.sh): two cm-server instances on
# different nodes behind HAProxy.
#   Phase one: the concurrent tree edits through HAProxy, and the ledger's write races with their
#   writers spread over two nodes; then every invariant holds, no answer is a 5xx, every refusal
#   is one of the system's failure texts, and both instances serve the same tree. Then contracts,
#   returns, and a close racing payments, through both instances at once.
#   Phase two: node 2 (instance B's) is killed with -9 in the middle of the edits: B's requests
#   fail cleanly, HAProxy takes B out, nothing partial is stored; after the node rejoins both
#   instances serve again and the invariants hold.
# Usage: tests/cluster/cluster_test.sh [edit seconds]   (CM_BUILD_DIR: build directory)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../scripts/common.sh"

seconds="${1:-20}"
build_dir="${CM_BUILD_DIR:-$cm_root/build}"
export CM_BUILD_DIR="$build_dir"
work="$(mktemp -d /tmp/cm-cluster.XXXXXX)"
edits_pid=""

cleanup() {
  local rc=$?
  [ -z "$edits_pid" ] || kill "$edits_pid" 2>/dev/null || true
  bash "$cm_root/scripts/cluster.sh" stop "$work/cluster" || true
  if [ "$rc" -ne 0 ]; then
    for log in "$work"/cluster/server-*.err "$work"/cluster/node*/error.log; do
      [ -f "$log" ] && { echo "---- last lines of $log"; tail -n 15 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  if [ -s "$work/failures" ]; then
    echo "---- requests without a proper answer (time, status, request, answer), last 20:" >&2
    tail -n 20 "$work/failures" >&2
  fi
  exit 1
}

bash "$cm_root/scripts/cluster.sh" start "$work/cluster"
set -a
source "$work/cluster/cluster.env"
set +a
read -r port1 port2 port3 <<<"$CM_CLUSTER_DB_PORTS"
client() { python3 "$cm_root/tests/faults/faultload.py" "$@"; }

# The section tree's and the ledger's invariants, read on node $1.
invariants() {
  CM_TEST_DB_HOST=127.0.0.1 CM_TEST_DB_PORT="$1" CM_TEST_DB_USER="$CM_CLUSTER_DB_USER" \
    CM_TEST_DB_PASSWORD="$CM_CLUSTER_DB_PASSWORD" CM_TEST_DB_NAME="$CM_CLUSTER_DB_NAME" \
    CM_LOG_SQL=0 "$build_dir/tests/cm-tree-check"
}

# Every refusal is one of the texts the edits can answer (a lowering refused for an elder
# brother's contract names the brother's code first).
check_refusals() {
  local unknown
  unknown="$(grep -v -x -F -f "$here/edit_failure_texts.txt" "$work/refusals" |
    grep -v -E '已存在合同，不能降级$' | sort | uniq -c || true)"
  [ -z "$unknown" ] || fail "refusals that are not failure texts of the system: $unknown"
}

# The tree view of instance $1's base URL, as served.
tree_of() { curl -fsS --max-time 30 "$1/api/contract/section/all"; }

same_tree() {
  local a b
  a="$(tree_of "$CM_CLUSTER_URL_A")" || fail "instance A does not serve the tree"
  b="$(tree_of "$CM_CLUSTER_URL_B")" || fail "instance B does not serve the tree"
  [ "$a" = "$b" ] || fail "the two instances serve different trees"
}

# Whether HAProxy's stats show server $1 of the backend with status $2 (UP or DOWN).
haproxy_shows() {
  curl -fsS --max-time 5 "$CM_CLUSTER_STATS;csv" | awk -F, -v s="$1" -v want="$2" \
    '$1 == "cm_servers" && $2 == s { found = ($18 ~ "^" want) } END { exit !found }'
}

token="$(client token "$CM_CLUSTER_URL" cluster)" || fail "no login"
# The encrypted id of the tree's virtual root (tree id 0: an add under it is a top-level section).
root_id="$(curl -fsS "$CM_CLUSTER_URL_A/api/contract/section/all" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["result"][0]["id"])')"
out="$(curl -s -X POST "$CM_CLUSTER_URL/api/contract/section/template" -H "Authorization: Bearer $token")"
case "$out" in *'"code": 0'* | *'"code":0'*) ;; *) fail "tree from the template: $out" ;; esac

# ---- phase one
export FAULTLOAD_REFUSALS="$work/refusals" FAULTLOAD_FAILURES="$work/failures"
: >"$work/refusals"
client edits "$token" "$seconds" 8 "$CM_CLUSTER_URL" >"$work/edits.log" &
edits_pid=$!
# The ledger's races meanwhile, on a database of their own, writers on nodes 1 and 2.
mariadb --no-defaults -h127.0.0.1 -P"$port1" -uroot <<SQL
CREATE DATABASE cm_cluster_races CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
GRANT ALL PRIVILEGES ON cm_cluster_races.* TO '$CM_CLUSTER_DB_USER'@'127.0.0.1';
SQL
mariadb --no-defaults -h127.0.0.1 -P"$port1" -uroot cm_cluster_races <"$cm_root/db/schema.sql"
CM_TEST_DB_HOST=127.0.0.1 CM_TEST_DB_PORT="$port1" CM_TEST_DB_PORT_2="$port2" \
  CM_TEST_DB_USER="$CM_CLUSTER_DB_USER" CM_TEST_DB_PASSWORD="$CM_CLUSTER_DB_PASSWORD" \
  CM_TEST_DB_NAME=cm_cluster_races CM_LOG_SQL=0 \
  "$build_dir/tests/cm-test-services" --gtest_filter='WriteRaceTest.*' >"$work/races.log" 2>&1 ||
  { tail -n 40 "$work/races.log"; fail "the ledger's write races on two nodes"; }
wait "$edits_pid" || fail "the edit clients failed"
edits_pid=""
echo "phase one, edits through HAProxy in ${seconds}s: $(cat "$work/edits.log")"
grep -q "failed=0$" "$work/edits.log" || fail "some edits got no proper answer (5xx or none)"
check_refusals
invariants "$port3" || fail "invariants after phase one"
same_tree
echo "phase one: the ledger's write races passed on two nodes: $(grep -c '^\[       OK' "$work/races.log") tests"

# Contracts created through both instances at once: every distinct number is stored once, of
# the requests racing for one number exactly one wins; then returns on one contract through both,
# each idempotency key sent to both instances and recorded once; the invariants (every total the
# sum of its rows) hold on another node, and again after the node kill below.
mariadb --no-defaults -h127.0.0.1 -P"$port1" -uroot "$CM_CLUSTER_DB_NAME" \
  -e "UPDATE cm_project_account SET project_id = 1, is_admin = 1, enable = 1 WHERE account = 'cluster'"
contracts="$(client contracts "$token" 16 "$CM_CLUSTER_URL_A" "$CM_CLUSTER_URL_B")" ||
  fail "contract creation through both instances"
[ "$contracts" = "created=16 same_number_won=1 returned=16.00 failed=0" ] ||
  fail "contract creation through both instances: $contracts"
invariants "$port3" || fail "invariants after the contracts"
echo "contracts through both instances: $contracts"

# A close racing payments through both instances, on fresh expenditure contracts: the close
# succeeds, a payment answered success is stored and one refused as closed is not, paid is
# what was answered (the client checks each contract), and the contract and its section row
# stay closed and locked.
rounds=4
closes="$(client close "$token" "$rounds" 16 "$CM_CLUSTER_URL_A" "$CM_CLUSTER_URL_B")" ||
  fail "close against payments through both instances"
[ "${closes#rounds=$rounds }" != "$closes" ] && [ "${closes##* }" = failed=0 ] ||
  fail "close against payments through both instances: $closes"
closed="$(mariadb --no-defaults -h127.0.0.1 -P"$port2" -uroot -N "$CM_CLUSTER_DB_NAME" -e "
  SELECT COUNT(*) FROM cm_contracts c JOIN cm_tree_contracts t ON t.project_id = c.project_id
    AND t.bidsection_id = c.bidsection_id AND t.contract_id = c.id
  WHERE c.code LIKE 'CLOSE-%' AND c.status = 2 AND c.locking = 1
    AND t.contract_status = 2 AND t.contract_locking = 1")"
[ "$closed" = "$rounds" ] || fail "$closed of $rounds raced contracts closed on their section rows"
invariants "$port1" || fail "invariants after the closes"
echo "close against payments through both instances: $closes"

# ---- phase two: node 2 dies with -9 in the middle of the edits
: >"$work/refusals"
client edits "$token" "$seconds" 8 "$CM_CLUSTER_URL" >"$work/edits2.log" &
edits_pid=$!
sleep $((seconds / 3))
bash "$cm_root/scripts/cluster.sh" node-kill "$work/cluster" 2
# Instance B answers, but cleanly fails what needs its database: an add at the top level.
started=$(date +%s)
probe="$(curl -s --max-time 30 -X POST "$CM_CLUSTER_URL_B/api/contract/section/add" \
  -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  -d "{\"id\":\"$root_id\",\"name\":\"probe\"}" -w '\n%{http_code}')"
probe_msg="$(printf '%s' "${probe%$'\n'*}" | python3 -c 'import json, sys; a = json.load(sys.stdin); print(a["code"], a["msg"])' 2>/dev/null || true)"
[ "${probe##*$'\n'}" = 200 ] && [ "${probe_msg%% *}" = -1 ] &&
  grep -q -x -F -- "${probe_msg#* }" "$here/edit_failure_texts.txt" ||
  fail "instance B without its node: $probe"
echo "instance B without its node answered in $(($(date +%s) - started)) s: ${probe_msg#* }"
for _ in $(seq 60); do haproxy_shows b DOWN && break; sleep 0.5; done
haproxy_shows b DOWN || fail "HAProxy did not take instance B out"
wait "$edits_pid" || fail "the edit clients failed"
edits_pid=""
echo "phase two, edits through HAProxy with node 2 killed: $(cat "$work/edits2.log")"
check_refusals
# Until the cluster has evicted node 2, commits wait on every node and instance A can fail its
# readiness too; then instance A alone serves every request HAProxy passes on.
for _ in $(seq 120); do
  size="$(mariadb --no-defaults -h127.0.0.1 -P"$port1" -uroot -N \
    -e "SET SESSION wsrep_sync_wait = 0; SHOW STATUS LIKE 'wsrep_cluster_size'" | awk '{print $2}')"
  [ "$size" = 2 ] && haproxy_shows a UP && break
  sleep 0.5
done
[ "$size" = 2 ] && haproxy_shows a UP || fail "node 2 not evicted or instance A not in HAProxy"
: >"$work/failures"
client edits "$token" 4 4 "$CM_CLUSTER_URL" >"$work/edits-a.log" || fail "edits with node 2 down"
echo "with node 2 down, through HAProxy: $(cat "$work/edits-a.log")"
grep -q "failed=0$" "$work/edits-a.log" || fail "edits with node 2 down got no proper answer"
check_refusals
invariants "$port1" || fail "invariants with node 2 down"

bash "$cm_root/scripts/cluster.sh" node-start "$work/cluster" 2
for _ in $(seq 120); do haproxy_shows b UP && break; sleep 0.5; done
haproxy_shows b UP || fail "HAProxy did not take instance B back"
client edits "$token" 5 4 "$CM_CLUSTER_URL" >"$work/edits3.log" || fail "edits after the rejoin"
echo "after node 2 rejoined: $(cat "$work/edits3.log")"
grep -q "failed=0$" "$work/edits3.log" || fail "edits after the rejoin got no proper answer"
check_refusals
invariants "$port2" || fail "invariants after node 2 rejoined"
same_tree
echo "cluster_test: passed"
