# Shared by the benchmark scripts that run the whole service (sourced):
#   source scripts/common.sh; source scripts/db.sh; source bench/lib.sh
# The caller owns a throw-away directory $work and stops what these start (cm_db_stop "$work/db",
# the server's pid).

# bench_db_up NAME...: a private MariaDB under $work/db with each database NAME holding the
# schema; the first one becomes the server's database (CM_DB_*), with fresh secrets.
bench_db_up() {
  cm_db_start "$work/db" >/dev/null
  local name
  for name in "$@"; do
    cm_db_sql -e "CREATE DATABASE $name CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
    cm_db_load_schema "$name"
  done
  export CM_DB_HOST=127.0.0.1 CM_DB_PORT="$CM_DB_SERVER_PORT" CM_DB_USER=root CM_DB_PASSWORD=""
  export CM_DB_NAME="$1"
  CM_SIGN_SECRET="$(cm_random_alnum 16)"
  CM_COOKIE_SECRET="$(cm_random_alnum 16)"
  export CM_SIGN_SECRET CM_COOKIE_SECRET
}

# bench_server_start BINARY [NAME]: the server on a free port, in a working directory of its own
# under $work/web (uploads stay in the throw-away directory). Sets server_pid and base; the
# server's output goes to $work/NAME.out and $work/NAME.err (NAME: server). The statement log is
# off unless bench_log_sql=1 (the default setting: its lines go to NAME.out, a file).
bench_server_start() {
  local binary entry port name="${2:-server}"
  binary="$(realpath "$1")"
  mkdir -p "$work/web/public"
  for entry in "$cm_root"/web/*; do
    [ "$(basename "$entry")" = public ] || ln -sfn "$entry" "$work/web/"
  done
  port="$(cm_free_port)"
  # Each server its own monitor port (several run side by side); "off" passes through.
  local monitor="${CM_MONITOR_LISTEN:-127.0.0.1:$(cm_free_port)}"
  (cd "$work/web" && CM_PORT="$port" CM_LOG_SQL="${bench_log_sql:-0}" \
    CM_NORMAL_FILE_STORAGE="$work/web" CM_MONITOR_LISTEN="$monitor" \
    exec "$binary" >"$work/$name.out" 2>"$work/$name.err") &
  server_pid=$!
  base="http://127.0.0.1:$port"
  cm_wait_http "$port" "$server_pid" || {
    echo "cm-server did not start" >&2
    tail "$work/$name.err" >&2
    return 1
  }
}

# bench_token ACCOUNT PASSWORD: creates the account on $base (when new), logs in and prints the
# login token; fails when the login does.
bench_token() {
  local body="{\"account\":\"$1\",\"password\":\"$2\"}" token
  curl -s -o /dev/null -H 'Content-Type: application/json' -d "$body" \
    "$base/api/login/create/account"
  token=$(curl -s -H 'Content-Type: application/json' -d "$body" "$base/api/login" |
    sed -n 's/.*"token": *"\([^"]*\)".*/\1/p')
  [ -n "$token" ] || { echo "login of $1 failed" >&2; return 1; }
  printf '%s\n' "$token"
}

# bench_work NAME: a throw-away directory $work, removed on exit together with the server that
# bench_own_server started.
bench_work() {
  work="$(mktemp -d "/tmp/cm-bench-$1.XXXXXX")"
  bench_started_pid=""
  trap bench_work_cleanup EXIT
}

bench_work_cleanup() {
  cm_stop "$bench_started_pid"
  rm -rf "$work"
}

# bench_own_server BINARY: bench_server_start, with the server stopped when the script ends.
bench_own_server() {
  bench_server_start "$1"
  bench_started_pid="$server_pid"
}

# bench_target NAME: for the scripts that measure a running server or start their own: bench_work,
# then, without CM_BENCH_BASE_URL, <CM_BENCH_BUILD or build/>/cm-server (built Release when
# missing) on the CM_DB_* database, with CM_BENCH_WEB_DIR its working directory. Sets base.
bench_target() {
  bench_work "$1"
  if [ -z "${CM_BENCH_BASE_URL:-}" ]; then
    : "${CM_DB_HOST:?set CM_DB_* or CM_BENCH_BASE_URL}"
    local build="${CM_BENCH_BUILD:-$cm_root/build}"
    [ -x "$build/cm-server" ] || { cm_configure "$build" Release && ninja -C "$build" cm-server; }
    bench_own_server "$build/cm-server"
    CM_BENCH_BASE_URL="$base"
    CM_BENCH_WEB_DIR="$work/web"
  fi
  base="$CM_BENCH_BASE_URL"
}

# wrk's latency text ("812.00us", "3.10ms", "1.02s") in ms.
bench_to_ms() {
  awk -v v="$1" 'BEGIN {
    if (v ~ /us$/) printf "%.3f", v / 1000; else if (v ~ /ms$/) printf "%.3f", v + 0;
    else if (v ~ /s$/) printf "%.3f", v * 1000; else print "nan" }'
}

# The contract ledger's benchmark rows (bench/ledger_http.sh, bench/run.sh), all in this project.
bench_ledger_project=501

# bench_ledger_seed BENCH_LEDGER: on the server at $base, an account whose login token goes to
# ledger_token; then BENCH_LEDGER (the bench-ledger program) replaces the ledger tables of the
# server's database (CM_DB_*) with 100 folders, 1000 bid sections and the contracts, and makes the
# account an enabled admin of the project. ledger_bid: the encrypted id of the bid section with
# 10,000 contracts, as GET /api/ledger/tree shows it.
bench_ledger_seed() {
  ledger_token=$(bench_token ledgerbench ledgerbench1) || return 1
  "$1" seed-http "$bench_ledger_project" ledgerbench >&2 || return 1
  ledger_bid=$(curl -s -H "Authorization: Bearer $ledger_token" "$base/api/ledger/tree" |
    python3 -c '
import json, sys
def walk(nodes):
    for n in nodes:
        if n["isfolder"] == 0 and n["contracts"] == 10000: print(n["bidsectionId"])
        walk(n["children"])
walk(json.load(sys.stdin).get("data") or [])')
  [ -n "$ledger_bid" ] || { echo "GET /api/ledger/tree does not show the seeded bid section" >&2; return 1; }
}

# The two routes bench_ledger_seed prepares.
bench_ledger_list_path() { echo "/api/ledger/contracts?bidsectionId=$ledger_bid&page=1&pageSize=20"; }
bench_ledger_tree_path=/api/ledger/tree

# bench_ledger_start NAME DATABASE SERVER ACCOUNT PASSWORD PROJECT: the start of a ledger benchmark.
# bench_work NAME; without CM_DB_HOST a private MariaDB with the database DATABASE, stopped on exit;
# sql() on the CM_DB_* database; SERVER started as the benchmark's own; ACCOUNT (PASSWORD) made an
# admin of PROJECT, its login token left in $token.
bench_ledger_start() {
  bench_work "$1"
  if [ -z "${CM_DB_HOST:-}" ]; then
    bench_ledger_cleanup() {
      cm_stop "$bench_started_pid"
      cm_db_stop "$work/db" || true
      rm -rf "$work"
    }
    trap bench_ledger_cleanup EXIT
    bench_db_up "$2"
  fi
  sql() {
    mariadb --no-defaults -h"$CM_DB_HOST" -P"$CM_DB_PORT" -u"$CM_DB_USER" \
      ${CM_DB_PASSWORD:+-p"$CM_DB_PASSWORD"} -N "$CM_DB_NAME" "$@"
  }
  bench_own_server "$3"
  bench_token "$4" "$5" >/dev/null
  sql -e "UPDATE cm_project_account SET project_id=$6, is_admin=1, enable=1 WHERE account='$4'"
  token=$(bench_token "$4" "$5")
}
