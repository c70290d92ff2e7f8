#!/usr/bin/env bash
# Installs what is missing, builds, starts a throw-away MariaDB and the server, and runs every
# test. Every process started here is stopped by its pid on every way out, pass or fail.
# It builds only in its own directories (build-test/, build-asan/, build-fuzz/; never build/,
# which scripts/run.sh uses), and the servers it starts work in a throw-away directory: uploads
# and replaced templates stay there, and the checkout's web/public and lib are left as they were
# (checked at the end).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$cm_root/scripts/db.sh"

started_at=$SECONDS
bash "$cm_root/scripts/deps.sh"
checkout_before="$(cm_listing "$cm_root/web/public" "$cm_root/lib")"

build_dir="$cm_root/build-test"
cm_configure "$build_dir" RelWithDebInfo -DCM_BUILD_TESTS=ON
ninja -C "$build_dir"

work="$(mktemp -d /tmp/cm-test.XXXXXX)"
server_pid=""
builds_pid=""
server_log="$work/server"  # .out and .err of the server running now
cleanup() {
  local rc=$?
  [ -z "$builds_pid" ] || kill -TERM -- -"$builds_pid" 2>/dev/null || true
  cm_stop "$server_pid" "$builds_pid"
  cm_db_stop "$work/db" || true
  if [ "$rc" -ne 0 ] && [ -f "$server_log.err" ]; then
    echo "---- last lines of the server's log"
    tail -n 40 "$server_log.err" || true
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The schema migration test (tests/services/schema_migration_test.cpp) builds the databases it
# upgrades in "<test database>_migrate", beside the one the server uses: the test user owns that
# name too.
grant_migration_scratch() {
  local host
  for host in localhost 127.0.0.1; do
    cm_db_sql -e "GRANT ALL PRIVILEGES ON \`${1}_migrate\`.* TO 'cm_test'@'$host'"
  done
}

# The sanitizer build and the fuzz targets compile meanwhile at a low priority: they take
# mostly the time the tests leave idle (waits on the database, the network, time-outs).
# Their own process group, so that a failure stops the compilers too.
asan_dir="$cm_root/build-asan"
setsid -w nice -n 10 bash -c '
  set -euo pipefail
  source "$1/scripts/common.sh"
  if [ "$2" = 1 ]; then
    cm_configure "$3" Debug -DCM_BUILD_TESTS=ON -DCM_SANITIZE=address,undefined \
      "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"
    ninja -C "$3"
  fi
  bash "$1/scripts/fuzz.sh" --build-only' _ "$cm_root" "${CM_TEST_ASAN:-1}" "$asan_dir" \
  >"$work/builds.log" 2>&1 &
builds_pid=$!

mkdir -p "$work/db"
cm_db_start "$work/db"
db_password="$(cm_random_alnum 24)"
cm_db_create cm_test cm_test "$db_password"
cm_db_load_schema cm_test
grant_migration_scratch cm_test

# The servers' working tree: uploads land in $work/tree/web/public.
cm_work_tree "$work/tree"
export CM_SIGN_SECRET="$(cm_random_alnum 16)" CM_COOKIE_SECRET="$(cm_random_alnum 16)"
export CM_TEST_DB_HOST=127.0.0.1 CM_TEST_DB_PORT="$CM_DB_SERVER_PORT" CM_TEST_DB_USER=cm_test
export CM_TEST_DB_PASSWORD="$db_password" CM_TEST_DB_NAME=cm_test
export CM_OSS_ACCESS_KEY_ID=test-access-key CM_OSS_ACCESS_KEY_SECRET="$(cm_random_alnum 30)"
export CM_OSS_HOST=https://bucket.oss-cn-test.aliyuncs.com CM_OSS_CALLBACK_URL=https://example.test/callback
export CM_TEST_WEB_DIR="$work/tree/web"

# Starts the cm-server of build directory $1 on a free port against database $CM_TEST_DB_NAME,
# logging into $2.out (statements) and $2.err.
start_server() {
  local dir="$1"
  server_log="$2"
  server_port="$(cm_free_port)"
  monitor_port="$(cm_free_port)"
  export CM_TEST_BASE_URL="http://127.0.0.1:$server_port" CM_TEST_SERVER_LOG="$server_log.out"
  (
    cd "$CM_TEST_WEB_DIR"
    export CM_PORT="$server_port" CM_DB_HOST=127.0.0.1 CM_DB_PORT="$CM_DB_SERVER_PORT"
    export CM_DB_USER=cm_test CM_DB_PASSWORD="$db_password" CM_DB_NAME="$CM_TEST_DB_NAME"
    export CM_NORMAL_FILE_STORAGE="$CM_TEST_WEB_DIR"
    export CM_MONITOR_LISTEN="127.0.0.1:$monitor_port"
    exec "$dir/cm-server" >"$server_log.out" 2>"$server_log.err"
  ) &
  server_pid=$!
  cm_wait_http "$server_port" "$server_pid" || { echo "cm-server did not start"; exit 1; }
}

# Stops the server (SIGTERM: it finishes what is in flight and exits 0) and checks that its logs
# hold no secret; a sanitizer report at exit (e.g. a leak) makes the exit status non-zero.
stop_server_and_check_logs() {
  local rc=0
  kill -TERM "$server_pid"
  wait "$server_pid" || rc=$?
  server_pid=""
  if [ "$rc" -ne 0 ]; then
    echo "cm-server exited with status $rc"
    exit 1
  fi
  bash "$cm_root/scripts/check_secrets.sh" "$server_log.out" "$server_log.err"
}

# The minutes since the start, for the log.
elapsed() { echo "test.sh: $1 after $(((SECONDS - started_at) / 60)) min $(((SECONDS - started_at) % 60)) s"; }
elapsed "built"

start_server "$build_dir" "$work/server"
(cd "$build_dir" && ctest --output-on-failure --timeout 600 "$@")

# The OpenAPI UI in headless Chromium: every documented operation listed; the screenshot and the
# rendered page stay in build-test/test-output/browser/.
bash "$cm_root/tests/browser/swagger_check.sh" "$CM_TEST_BASE_URL" "$build_dir/test-output/browser"
stop_server_and_check_logs
elapsed "tests passed"

# The scripts pick their free ports below the kernel's ephemeral range.
bash "$cm_root/tests/scripts/free_port.sh"
# The README's cm-admin line on a database set up as run.sh sets up its own.
CM_BUILD_DIR="$build_dir" bash "$cm_root/tests/scripts/readme_admin.sh"

# Faults, each with its own database and servers (tests/faults/, ~2 minutes): a database outage
# and hang under load, kill -9 mid-move, two servers on one database (tree edits, then payments),
# kill -9 mid keyed payments, slow and idle clients, and the monitor listener (metrics, readiness
# through an outage and a shutdown). Those that edit the tree or the ledger end with cm-tree-check
# and cm-admin check on their database.
for fault_script in db_outage two_instances payment_kill slow_clients monitor; do
  CM_BUILD_DIR="$build_dir" bash "$cm_root/tests/faults/$fault_script.sh"
done
elapsed "fault scripts passed"

# The service on a three-node Galera cluster behind HAProxy (tests/cluster/, ~6 minutes): the edit
# and ledger races over two instances on two nodes, then a node killed with -9 mid-edits and its
# rejoin (CM_TEST_CLUSTER=0 skips it).
if [ "${CM_TEST_CLUSTER:-1}" = 1 ]; then
  CM_BUILD_DIR="$build_dir" bash "$cm_root/tests/cluster/cluster_test.sh"
  elapsed "cluster test passed"
fi

# The sanitizer and fuzz builds started after the first build.
rc=0
wait "$builds_pid" || rc=$?
builds_pid=""
if [ "$rc" -ne 0 ]; then
  tail -n 60 "$work/builds.log"
  echo "test.sh: the sanitizer or fuzz build failed"
  exit 1
fi
elapsed "sanitizer and fuzz builds done"

# The whole suite again with AddressSanitizer and UndefinedBehaviorSanitizer in the server and
# every test program, on a fresh database (CM_TEST_ASAN=0 skips it; it doubles the build time). -O1 keeps the
# build and the run short. Any report stops the program that hit it, which fails its test (or,
# for the server, the tests after it and its exit status).
if [ "${CM_TEST_ASAN:-1}" = 1 ]; then
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export CM_TEST_DB_NAME=cm_test_asan
  cm_db_create "$CM_TEST_DB_NAME" cm_test "$db_password"
  cm_db_load_schema "$CM_TEST_DB_NAME"
  grant_migration_scratch "$CM_TEST_DB_NAME"
  start_server "$asan_dir" "$work/asan-server"
  (cd "$asan_dir" && ctest --output-on-failure --timeout 900 "$@")
  stop_server_and_check_logs
  unset ASAN_OPTIONS UBSAN_OPTIONS
  elapsed "sanitizer pass passed"
fi

# Each libFuzzer target for a short, bounded time (clang, its own build directory), two at a time.
bash "$cm_root/scripts/fuzz.sh" "${CM_FUZZ_SECONDS:-15}"

# Nothing written into the checkout's upload directory or templates.
checkout_after="$(cm_listing "$cm_root/web/public" "$cm_root/lib")"
if [ "$checkout_after" != "$checkout_before" ]; then
  echo "FAIL: test.sh changed the checkout's web/public or lib:"
  diff <(printf '%s\n' "$checkout_before") <(printf '%s\n' "$checkout_after") || true
  exit 1
fi
elapsed "everything passed"
