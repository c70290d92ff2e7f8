#!/usr/bin/env bash
# ThreadSanitizer run of the concurrency tests (not part of CI: slow, and meant for changes to the
# engine, the tree-edit lock or the server's threads). Builds server and tests with
# -fsanitize=thread into build-tsan/, starts a throw-away MariaDB and the sanitized server, and runs
# the tests whose names match $1 (default: the concurrency tests). A data race fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$cm_root/scripts/db.sh"

filter="${1:-Concurrent|Threads|EngineTest|MoveStore|EditService|FiberRequest|IoThread}"
build_dir="$cm_root/build-tsan"
cm_configure "$build_dir" Debug -DCM_BUILD_TESTS=ON -DCM_SANITIZE=thread \
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
ninja -C "$build_dir" cm-server cm-test-datasource cm-test-dao cm-test-services cm-test-web \
  cm-test-http

work="$(mktemp -d /tmp/cm-tsan.XXXXXX)"
server_pid=""
cleanup() {
  local rc=$?
  cm_stop "$server_pid"
  cm_db_stop "$work/db" || true
  if [ "$rc" -ne 0 ] && [ -f "$work/server.err" ]; then tail -n 60 "$work/server.err" || true; fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cm_db_start "$work/db"
db_password="$(cm_random_alnum 24)"
cm_db_create cm_tsan cm_tsan "$db_password"
cm_db_load_schema cm_tsan

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export CM_SIGN_SECRET="$(cm_random_alnum 16)" CM_COOKIE_SECRET="$(cm_random_alnum 16)"
export CM_TEST_DB_HOST=127.0.0.1 CM_TEST_DB_PORT="$CM_DB_SERVER_PORT" CM_TEST_DB_USER=cm_tsan
export CM_TEST_DB_PASSWORD="$db_password" CM_TEST_DB_NAME=cm_tsan CM_TEST_WEB_DIR="$cm_root/web"
export CM_TEST_SERVER_LOG="$work/server.out"
server_port="$(cm_free_port)"
export CM_TEST_BASE_URL="http://127.0.0.1:$server_port"
mkdir -p "$cm_root/web/public"
(
  cd "$cm_root/web"
  export CM_PORT="$server_port" CM_DB_HOST=127.0.0.1 CM_DB_PORT="$CM_DB_SERVER_PORT"
  export CM_DB_USER=cm_tsan CM_DB_PASSWORD="$db_password" CM_DB_NAME=cm_tsan
  export CM_NORMAL_FILE_STORAGE="$cm_root/web"
  exec "$build_dir/cm-server" >"$work/server.out" 2>"$work/server.err"
) &
server_pid=$!
cm_wait_http "$server_port" "$server_pid" || { echo "cm-server did not start"; exit 1; }

cd "$build_dir"
ctest --output-on-failure --timeout 900 -R "$filter"
kill -TERM "$server_pid"
rc=0
wait "$server_pid" || rc=$?
server_pid=""
if grep -q "ThreadSanitizer" "$work/server.err"; then
  grep -A30 "WARNING: ThreadSanitizer" "$work/server.err" | head -n 80
  echo "tsan: the server reported data races"
  exit 1
fi
[ "$rc" -eq 0 ] || { echo "tsan: cm-server exited with status $rc"; exit 1; }
echo "tsan: no data race in the tests matching '$filter' or in the server"
