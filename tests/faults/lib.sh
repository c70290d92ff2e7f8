# Shared by the fault scripts (sourced): a private MariaDB and cm-server processes, each started
# and stopped by its pid; everything started here is stopped on every way out.
set -euo pipefail
faults_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$faults_dir/../../scripts/common.sh"
source "$cm_root/scripts/db.sh"

build_dir="${CM_BUILD_DIR:-$cm_root/build}"
work="$(mktemp -d /tmp/cm-faults.XXXXXX)"
# The servers' working directory, outside the checkout.
cm_work_tree "$work/tree"
web_dir="$work/tree/web"
declare -A server_pids=()  # port -> pid
helper_pids=()

faults_cleanup() {
  local rc=$?
  [ -z "${frozen_pid:-}" ] || kill -CONT "$frozen_pid" 2>/dev/null || true
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  cm_stop "${server_pids[@]}"
  cm_db_stop "$work/db" || true
  if [ "$rc" -ne 0 ]; then
    for log in "$work"/server-*.err "$work/db/error.log"; do
      [ -f "$log" ] && { echo "---- last lines of $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$work"
  exit "$rc"
}
trap faults_cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts the private database on port $1 (a free one when empty) and, the first time, the
# schema with its user.
db_up() {
  mkdir -p "$work/db"
  local first=0
  [ -d "$work/db/data/mysql" ] || first=1
  cm_db_start "$work/db" "${1:-}"
  db_port="$CM_DB_SERVER_PORT"
  if [ "$first" = 1 ]; then
    db_password="$(cm_random_alnum 24)"
    cm_db_create cm_faults cm_faults "$db_password"
    cm_db_load_schema cm_faults
  fi
}

db_down() { cm_db_stop "$work/db"; }

export CM_SIGN_SECRET="$(cm_random_alnum 16)" CM_COOKIE_SECRET="$(cm_random_alnum 16)"
export CM_LOG_SQL=0

# Starts a cm-server on port $1 (without waiting for it); its pid goes to server_pids.
server_start() {
  local port="$1"
  (
    cd "$web_dir"
    export CM_PORT="$port" CM_DB_HOST=127.0.0.1 CM_DB_PORT="$db_port" CM_DB_USER=cm_faults
    export CM_DB_PASSWORD="$db_password" CM_DB_NAME=cm_faults CM_DB_TIMEOUT_SECONDS="${db_timeout:-2}"
    export CM_NORMAL_FILE_STORAGE="$web_dir"
    export CM_MONITOR_LISTEN="127.0.0.1:${monitor_port:-$(cm_free_port)}"
    exec "$build_dir/cm-server" >>"$work/server-$port.out" 2>>"$work/server-$port.err"
  ) &
  server_pids[$port]=$!
}

server_wait() { cm_wait_http "$1" "${server_pids[$1]}" || fail "cm-server on $1 did not start"; }

server_alive() { kill -0 "${server_pids[$1]}" 2>/dev/null; }

server_kill9() {
  kill -9 "${server_pids[$1]}" 2>/dev/null || true
  wait "${server_pids[$1]}" 2>/dev/null || true
  unset "server_pids[$1]"
}

# The section tree's invariants, then the whole store check of cm-admin (trees and ledger).
tree_check() {
  CM_TEST_DB_HOST=127.0.0.1 CM_TEST_DB_PORT="$db_port" CM_TEST_DB_USER=cm_faults \
    CM_TEST_DB_PASSWORD="$db_password" CM_TEST_DB_NAME=cm_faults "$build_dir/tests/cm-tree-check" &&
    CM_DB_HOST=127.0.0.1 CM_DB_PORT="$db_port" CM_DB_USER=cm_faults CM_DB_PASSWORD="$db_password" \
      CM_DB_NAME=cm_faults "$build_dir/cm-admin" check
}

client() { python3 "$faults_dir/faultload.py" "$@"; }

# Answer of a request as "<http status> <code>" (code "none" when the body is not our JSON).
http_code() {
  local out status
  out="$(curl -s -m 30 -w '\n%{http_code}' "$@" || true)"
  status="${out##*$'\n'}"
  code="$(printf '%s' "${out%$'\n'*}" | grep -o '"code": *-\?[0-9]*' | head -1 | grep -o -- '-\?[0-9]*$' || true)"
  echo "$status ${code:-none}"
}
