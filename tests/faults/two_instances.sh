#!/usr/bin/env bash
# Two cm-server processes on different ports against one database, with concurrent random tree
# edits through both: the tree-edit lock lives in the database, so the tree stays sound.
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
echo "two_instances: passed"
