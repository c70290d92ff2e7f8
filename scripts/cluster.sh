#!/usr/bin/env bash
# A private three-node MariaDB Galera cluster on loopback with two cm-server instances, each on
# its own node, and HAProxy in front of them, for tests and benchmarks.
#   scripts/cluster.sh start DIR   starts everything under DIR and writes DIR/cluster.env
#   scripts/cluster.sh stop DIR    stops what DIR/cluster.env names (by pid), node 1 last
#   scripts/cluster.sh node-kill DIR N / node-start DIR N
#                                  kill -9 node N / start it again (it rejoins by state transfer)
# Settings (environment): CM_CLUSTER_PORT_BASE (default 23300; every port is BASE+1..BASE+60,
# below the kernel's ephemeral range), CM_BUILD_DIR (cm-server's build directory, default build/).
# Ports: node N SQL BASE+N, group communication BASE+10+N, incremental transfer BASE+20+N, state
# transfer BASE+30+N; cm-server A and B BASE+41, BASE+42 (their monitor listeners BASE+43,
# BASE+44); HAProxy BASE+40, its stats BASE+49.
# Instance A uses node 1, instance B node 2; node 3 only replicates. Every node has
# wsrep_sync_wait=1 as its sessions' default, so a read sees every commit the cluster made first,
# and four applier threads, so that an applier waiting for a local lock holds up nothing else.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

command="${1:?usage: cluster.sh start|stop|node-kill|node-start DIR [N]}"
dir="${2:?cluster.sh: directory required}"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
base="${CM_CLUSTER_PORT_BASE:-23300}"
build_dir="${CM_BUILD_DIR:-$cm_root/build}"
nodes=(1 2 3)

node_port() { echo $((base + $1)); }
node_sql() { mariadb --no-defaults -h127.0.0.1 -P"$(node_port "$1")" -uroot "${@:2}"; }

# Starts node $1 in the background; node 1 of a new cluster bootstraps it ($2 = new).
node_start() {
  local n="$1" how="${2:-join}" d="$dir/node$1"
  local peers="gcomm://127.0.0.1:$((base + 11)),127.0.0.1:$((base + 12)),127.0.0.1:$((base + 13))"
  local extra=()
  if [ "$how" = new ]; then
    extra=(--wsrep-new-cluster)
    mariadb-install-db --no-defaults --datadir="$d/data" --user=root \
      --auth-root-authentication-method=normal --skip-test-db >"$d/install.log" 2>&1
  else
    # A joiner without data gets it by rsync state transfer, which as root writes as nobody.
    mkdir -p "$d/data"
    chown -R nobody:nogroup "$d/data"
    if [ -d "$d/data/mysql" ]; then
      # A node that died: its last committed position, so that it catches up from the others'
      # write-set cache (incremental transfer) instead of copying everything.
      local position
      mariadbd --no-defaults --datadir="$d/data" --socket="$d/recover.sock" \
        --pid-file="$d/recover.pid" --skip-networking --user=root --log-error="$d/recover.log" \
        --binlog-format=ROW --innodb-autoinc-lock-mode=2 --wsrep-on=ON \
        --wsrep-provider=/usr/lib/galera/libgalera_smm.so --wsrep-cluster-address="$peers" \
        --wsrep-recover </dev/null >/dev/null 2>&1 || true
      position="$(sed -n 's/.*WSREP: Recovered position: *\([^ ]*\).*/\1/p' "$d/recover.log" | tail -n 1)"
      [ -z "$position" ] || extra=(--wsrep-start-position="$position")
    fi
  fi
  # These virtual machines stall for seconds: the default failure detection (5 s) would split
  # the cluster, so it is raised to 10 s. That is also how long commits wait when a node dies.
  local provider="gmcast.listen_addr=tcp://127.0.0.1:$((base + 10 + n));ist.recv_addr=127.0.0.1:$((base + 20 + n))"
  provider+=";evs.suspect_timeout=PT10S;evs.inactive_timeout=PT30S;evs.install_timeout=PT30S"
  mariadbd --no-defaults --datadir="$d/data" --socket="$d/mysqld.sock" --pid-file="$d/mysqld.pid" \
    --port="$(node_port "$n")" --bind-address=127.0.0.1 --user=root --log-error="$d/error.log" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --wsrep-on=ON \
    --wsrep-provider=/usr/lib/galera/libgalera_smm.so --wsrep-cluster-name=cm_cluster \
    --wsrep-cluster-address="$peers" --wsrep-node-address="127.0.0.1:$((base + 10 + n))" \
    --wsrep-node-name="node$n" --wsrep-sst-method=rsync \
    --wsrep-sst-receive-address="127.0.0.1:$((base + 30 + n))" \
    --wsrep-provider-options="$provider" --wsrep-sync-wait=1 --wsrep-slave-threads=4 \
    "${extra[@]}" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$d/pid"
}

# Waits until node $1 is a synced member of the primary component (up to ~120 s).
node_wait() {
  local n="$1"
  for _ in $(seq 1200); do
    if [ "$(node_sql "$n" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null |
      cut -f2)" = Synced ]; then
      return 0
    fi
    kill -0 "$(cat "$dir/node$n/pid")" 2>/dev/null || {
      echo "cluster.sh: node $n exited, see $dir/node$n/error.log" >&2
      return 1
    }
    sleep 0.1
  done
  echo "cluster.sh: node $n did not sync, see $dir/node$n/error.log" >&2
  return 1
}

pid_stop() {
  local pid="$1" waited=0
  kill "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$waited" -ge 300 ]; then
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# Starts cm-server $1 (A or B) on port $2 against node $3, its monitor listener on port $4.
server_start() {
  local name="$1" port="$2" n="$3" monitor_port="$4"
  # A working tree of its own under the cluster's directory: nothing lands in the checkout.
  [ -d "$dir/tree/web" ] || cm_work_tree "$dir/tree"
  (
    cd "$dir/tree/web"
    export CM_PORT="$port" CM_MONITOR_LISTEN="127.0.0.1:$monitor_port"
    export CM_DB_HOST=127.0.0.1 CM_DB_PORT="$(node_port "$n")"
    export CM_DB_USER=cm_cluster CM_DB_PASSWORD="$db_password" CM_DB_NAME=cm_cluster
    export CM_DB_TIMEOUT_SECONDS="${CM_DB_TIMEOUT_SECONDS:-2}" CM_NORMAL_FILE_STORAGE="$dir/tree/web"
    exec "$build_dir/cm-server" >"$dir/server-$name.out" 2>"$dir/server-$name.err"
  ) &
  echo $! >"$dir/server-$name.pid"
  cm_wait_http "$port" "$!" || { echo "cluster.sh: cm-server $name did not start" >&2; return 1; }
}

start() {
  [ ! -f "$dir/cluster.env" ] || { echo "cluster.sh: $dir already holds a cluster" >&2; exit 1; }
  local port
  for port in $(seq $((base + 1)) $((base + 49))); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "cluster.sh: port $port is taken; choose another CM_CLUSTER_PORT_BASE" >&2
      exit 1
    fi
  done
  for n in "${nodes[@]}"; do mkdir -p "$dir/node$n"; done
  node_start 1 new
  node_wait 1
  # Joiners one at a time: each takes a full state transfer from a synced node.
  for n in 2 3; do
    node_start "$n"
    node_wait "$n"
  done

  db_password="$(cm_random_alnum 24)"
  node_sql 1 <<SQL
CREATE DATABASE cm_cluster CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER 'cm_cluster'@'127.0.0.1' IDENTIFIED BY '$db_password';
CREATE USER 'cm_cluster'@'localhost' IDENTIFIED BY '$db_password';
GRANT ALL PRIVILEGES ON cm_cluster.* TO 'cm_cluster'@'127.0.0.1';
GRANT ALL PRIVILEGES ON cm_cluster.* TO 'cm_cluster'@'localhost';
SQL
  node_sql 1 cm_cluster <"$cm_root/db/schema.sql"

  export CM_SIGN_SECRET="${CM_SIGN_SECRET:-$(cm_random_alnum 16)}"
  export CM_COOKIE_SECRET="${CM_COOKIE_SECRET:-$(cm_random_alnum 16)}"
  export CM_LOG_SQL="${CM_LOG_SQL:-0}"
  server_start A $((base + 41)) 1 $((base + 43))
  server_start B $((base + 42)) 2 $((base + 44))

  sed -e "s/@LISTEN@/127.0.0.1:$((base + 40))/" -e "s/@STATS@/127.0.0.1:$((base + 49))/" \
    -e "s/@SERVER_A@/127.0.0.1:$((base + 41))/" -e "s/@SERVER_B@/127.0.0.1:$((base + 42))/" \
    -e "s/@MONITOR_A@/$((base + 43))/" -e "s/@MONITOR_B@/$((base + 44))/" \
    "$cm_root/deploy/haproxy.cfg" >"$dir/haproxy.cfg"
  haproxy -f "$dir/haproxy.cfg" -D -p "$dir/haproxy.pid" >"$dir/haproxy.log" 2>&1
  # Ready when HAProxy's checks have found both instances ready.
  local up=0
  for _ in $(seq 300); do
    up="$(curl -s --max-time 5 "http://127.0.0.1:$((base + 49))/stats;csv" |
      awk -F, '$1 == "cm_servers" && ($2 == "a" || $2 == "b") && $18 ~ /^UP/' | wc -l)"
    [ "$up" = 2 ] && break
    sleep 0.2
  done
  [ "$up" = 2 ] || { echo "cluster.sh: HAProxy does not find both instances ready" >&2; exit 1; }

  cat >"$dir/cluster.env" <<ENV
CM_CLUSTER_DIR=$dir
CM_CLUSTER_URL=http://127.0.0.1:$((base + 40))
CM_CLUSTER_URL_A=http://127.0.0.1:$((base + 41))
CM_CLUSTER_URL_B=http://127.0.0.1:$((base + 42))
CM_CLUSTER_STATS=http://127.0.0.1:$((base + 49))/stats
CM_CLUSTER_DB_PORTS="$(node_port 1) $(node_port 2) $(node_port 3)"
CM_CLUSTER_DB_USER=cm_cluster
CM_CLUSTER_DB_PASSWORD=$db_password
CM_CLUSTER_DB_NAME=cm_cluster
CM_SIGN_SECRET=$CM_SIGN_SECRET
CM_COOKIE_SECRET=$CM_COOKIE_SECRET
ENV
  echo "cluster.sh: three nodes, two cm-servers and HAProxy on $((base + 40)) are up"
}

stop() {
  [ -f "$dir/haproxy.pid" ] && pid_stop "$(cat "$dir/haproxy.pid")"
  for name in A B; do
    [ -f "$dir/server-$name.pid" ] && pid_stop "$(cat "$dir/server-$name.pid")"
  done
  # Node 1 last: the others leave a cluster that stays primary.
  for n in 3 2 1; do
    [ -f "$dir/node$n/pid" ] && pid_stop "$(cat "$dir/node$n/pid")"
  done
  rm -f "$dir/cluster.env" "$dir"/*.pid "$dir"/node*/pid
}

case "$command" in
  start) start ;;
  stop) stop ;;
  node-kill)
    n="${3:?node number required}"
    kill -9 "$(cat "$dir/node$n/pid")" 2>/dev/null || true
    ;;
  node-start)
    n="${3:?node number required}"
    node_start "$n"
    node_wait "$n"
    ;;
  *)
    echo "usage: cluster.sh start|stop|node-kill|node-start DIR [N]" >&2
    exit 2
    ;;
esac
