# A private MariaDB server for running and testing the service. Source this file:
#   source scripts/db.sh
#   cm_db_start "$dir" [port]            # exports CM_DB_SERVER_PID, CM_DB_SERVER_PORT
#   cm_db_create cm cm_user "$password"  # database and its user
#   cm_db_load_schema cm
#   cm_db_stop "$dir"
# CM_DB_THREAD_HANDLING (e.g. pool-of-threads) sets the server's thread handling; by default it
# keeps one thread per connection (the thread pool served point reads faster here but the mixed
# load of bench/load.sh more slowly; README, Benchmarks).
# The server keeps its data, socket, pid file and error log under the given directory, listens on
# loopback only, and runs without systemd. Works as root (mariadbd then needs --user=root).

cm_db_root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
declare -F cm_free_port >/dev/null || source "$cm_db_root_dir/scripts/common.sh"

# A TCP port on 127.0.0.1 that nothing listens on, below the ephemeral range (cm_free_port).
cm_db_free_port() {
  cm_free_port
}

# The client as the server's root user over TCP.
cm_db_sql() {
  mariadb --no-defaults -h127.0.0.1 -P"$CM_DB_SERVER_PORT" -uroot "$@"
}

cm_db_start() {
  local dir="${1:?cm_db_start: directory required}" port="${2:-}"
  mkdir -p "$dir" || return 1
  dir="$(cd "$dir" && pwd)"
  if [ -f "$dir/mysqld.pid" ] && kill -0 "$(cat "$dir/mysqld.pid")" 2>/dev/null; then
    echo "cm_db_start: a server already runs on $dir" >&2
    return 1
  fi
  if [ -z "$port" ]; then port="$(cm_db_free_port)" || return 1; fi
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --user=root \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 || {
      echo "cm_db_start: mariadb-install-db failed, see $dir/install.log" >&2
      return 1
    }
  fi
  mariadbd --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" \
    --pid-file="$dir/mysqld.pid" --port="$port" --bind-address=127.0.0.1 --user=root \
    --log-error="$dir/error.log" --skip-log-bin ${CM_DB_THREAD_HANDLING:+--thread-handling="$CM_DB_THREAD_HANDLING"} \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    </dev/null >/dev/null 2>&1 &
  CM_DB_SERVER_PID=$!
  CM_DB_SERVER_PORT=$port
  export CM_DB_SERVER_PID CM_DB_SERVER_PORT
  # Ready when a real statement works ("ping" succeeds even when the login is refused).
  local waited=0
  until cm_db_sql -e 'SELECT 1' >/dev/null 2>&1; do
    if ! kill -0 "$CM_DB_SERVER_PID" 2>/dev/null; then
      echo "cm_db_start: the server exited, see $dir/error.log" >&2
      return 1
    fi
    if [ "$waited" -ge 300 ]; then
      echo "cm_db_start: the server did not answer within 30 s, see $dir/error.log" >&2
      kill "$CM_DB_SERVER_PID" 2>/dev/null
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

cm_db_stop() {
  local dir="${1:?cm_db_stop: directory required}" pid=""
  if [ -f "$dir/mysqld.pid" ]; then
    pid="$(cat "$dir/mysqld.pid")"
  elif [ -n "${CM_DB_SERVER_PID:-}" ]; then
    pid="$CM_DB_SERVER_PID"
  fi
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  # SIGTERM makes mariadbd shut down cleanly; give it 30 s before forcing.
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge 300 ]; then
      kill -9 "$pid" 2>/dev/null
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ "${CM_DB_SERVER_PID:-}" = "$pid" ]; then unset CM_DB_SERVER_PID CM_DB_SERVER_PORT; fi
  return 0
}

# Database and user for both 'user'@'localhost' and 'user'@'127.0.0.1'. Names must be plain
# identifiers; the password is passed as a quoted SQL string.
cm_db_create() {
  local name="${1:?cm_db_create: database name required}" user="${2:?user required}"
  local password="${3-}"
  if [[ ! "$name" =~ ^[A-Za-z0-9_]+$ || ! "$user" =~ ^[A-Za-z0-9_]+$ ]]; then
    echo "cm_db_create: database and user names must be letters, digits and _" >&2
    return 1
  fi
  local quoted="${password//\\/\\\\}"
  quoted="${quoted//\'/\\\'}"
  cm_db_sql <<SQL
CREATE DATABASE IF NOT EXISTS \`$name\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS '$user'@'localhost' IDENTIFIED BY '$quoted';
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$quoted';
ALTER USER '$user'@'localhost' IDENTIFIED BY '$quoted';
ALTER USER '$user'@'127.0.0.1' IDENTIFIED BY '$quoted';
GRANT ALL PRIVILEGES ON \`$name\`.* TO '$user'@'localhost';
GRANT ALL PRIVILEGES ON \`$name\`.* TO '$user'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
}

cm_db_load_schema() {
  local name="${1:?cm_db_load_schema: database name required}"
  cm_db_sql "$name" <"$cm_db_root_dir/db/schema.sql"
}
