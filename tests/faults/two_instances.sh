#!/usr/bin/env bash
# Two cm-server processes on different ports against one database, with concurrent random tree
# edits through both: the tree-edit lock lives in the database, so the tree stays sound. Then 32
# clients pay through both at once, half on one contract and half on the other contracts of its bid
# section: every answered write is one row, and the totals equal the sums.
# Usage: tests/faults/two_instances.sh [seconds]   (CM_BUILD_DIR: build directory, default build/)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds="${1:-20}"
port_a="$(cm_free_port)"
port_b="$(cm_free_port)"
[ "$port_a" != "$port_b" ] || port_b=$((port_a + 1))
db_up
server_start "$port_a"
server_start "$port_b"
server_wait "$port_a"
server_wait "$port_b"

token="$(client token "http://127.0.0.1:$port_a" twins)" || fail "no login"
read -r status code < <(http_code -X POST "http://127.0.0.1:$port_b/api/contract/section/template" \
  -H "Authorization: Bearer $token")
[ "$status $code" = "200 0" ] || fail "tree from the template: $status $code"

client edits "$token" "$seconds" 8 "http://127.0.0.1:$port_a" "http://127.0.0.1:$port_b" \
  >"$work/edits.log" || fail "the edit clients failed"
echo "edits through both servers in ${seconds}s: $(cat "$work/edits.log")"
grep -q "failed=0$" "$work/edits.log" || fail "some edits got no proper answer"
server_alive "$port_a" && server_alive "$port_b" || fail "a cm-server exited"
tree_check || fail "the tree is unsound after concurrent edits through two servers"

cm_db_sql cm_faults -e \
  "UPDATE cm_project_account SET project_id=1, is_admin=1, enable=1 WHERE account='twins'"
token="$(client token "http://127.0.0.1:$port_a" twins)" || fail "no login"
client ledger "$token" 1 4 "http://127.0.0.1:$port_a" >"$work/contracts.json" ||
  fail "no contracts to pay on"
FAULTLOAD_HOT=1 client money "$token" "$((seconds / 2))" 32 "$work/contracts.json" \
  "$work/money.log" "http://127.0.0.1:$port_a" "http://127.0.0.1:$port_b" >"$work/money.out" ||
  fail "the money clients failed"
echo "keyed money on one bid section through both servers: $(cat "$work/money.out")"
grep -q " refused=0 unanswered=0$" "$work/money.out" || fail "some money requests were not written"
answered="$(sed 's/^ok=\([0-9]*\) .*/\1/' "$work/money.out")"
rows="$(cm_db_sql cm_faults -N -e \
  "SELECT (SELECT COUNT(*) FROM cm_contracts_return) + (SELECT COUNT(*) FROM cm_contracts_paid)")"
[ "$rows" = "$answered" ] || fail "$answered writes answered, $rows rows stored"
tree_check || fail "totals differ from their rows after payments through two servers"
settled="$(client settle "$token" "$work/contracts.json" "$work/money.log" \
  "http://127.0.0.1:$port_b")" || fail "keys or rows wrong after payments through two servers: $settled"
echo "every payment sent again with its key: $settled"
[ "${settled##* }" = "rows=$rows" ] || fail "$rows rows stored, ${settled##* } expected"
echo "two_instances: passed"
