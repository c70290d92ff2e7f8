#!/usr/bin/env bash
# kill -9 in the middle of a burst of keyed returns and payments from many clients on contracts of
# three bid sections, then a restart: every total still equals the sum of its rows, every request
# answered with code 0 has its key stored (its repeat answers the same bytes, replayed, and writes
# nothing), and each request left without an answer was written at most once (its repeat tells
# which: replayed, or written only now).
# Usage: tests/faults/payment_kill.sh [seconds]   (CM_BUILD_DIR: build directory, default build/)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

seconds="${1:-12}"
port="$(cm_free_port)"
base="http://127.0.0.1:$port"
db_up
server_start "$port"
server_wait "$port"

client token "$base" payer >/dev/null || fail "no account"
cm_db_sql cm_faults -e \
  "UPDATE cm_project_account SET project_id=1, is_admin=1, enable=1 WHERE account='payer'"
token="$(client token "$base" payer)" || fail "no login"
client ledger "$token" 3 2 "$base" >"$work/contracts.json" || fail "no contracts to pay on"

client money "$token" "$seconds" 16 "$work/contracts.json" "$work/money.log" "$base" \
  >"$work/money.out" &
helper_pids+=($!)
money_pid=$!
sleep "$(awk -v s="$seconds" 'BEGIN { print s * 0.4 }')"
sent_before_kill=$(wc -l <"$work/money.log")
server_kill9 "$port"
sleep 1
server_start "$port"
server_wait "$port"
wait "$money_pid" || fail "the money clients failed"
echo "keyed money requests in ${seconds}s, the server killed after $sent_before_kill: $(cat "$work/money.out")"
grep -q ' unanswered=0$' "$work/money.out" && fail "no request met the kill"
grep -q '^ok=0 ' "$work/money.out" && fail "no request was answered"

tree_check || fail "totals differ from their rows after kill -9"
settled="$(client settle "$token" "$work/contracts.json" "$work/money.log" "$base")" ||
  fail "keys or rows wrong after kill -9: $settled"
echo "every request sent again with its key: $settled"
rows="$(cm_db_sql cm_faults -N -e \
  "SELECT (SELECT COUNT(*) FROM cm_contracts_return) + (SELECT COUNT(*) FROM cm_contracts_paid)")"
[ "rows=$rows" = "${settled##* }" ] || fail "$rows rows stored, ${settled##* } expected"
tree_check || fail "totals differ from their rows after the repeats"
echo "payment_kill: passed"
