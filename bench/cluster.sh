#!/usr/bin/env bash
# The service on a loopback Galera cluster (scripts/cluster.sh: three nodes, two instances behind
# HAProxy) next to one instance on a standalone server, in the same run; report only, no target:
#   profile    GET /api/projectAccount requests/s (wrk, 16 connections; the cluster through HAProxy)
#   add        POST /api/contract/section/add requests/s (wrk, 16 connections)
#   move       p50 of one section swap (POST /api/contract/section/serial), sequential
#   view       p50 of GET /api/contract/section/all right after an edit made through the other
#              instance (on the standalone server: through the same one)
# Each cluster figure is also given as a ratio to the standalone one. Needs wrk; builds nothing
# (CM_BUILD_DIR, default build/, must hold cm-server). CM_BENCH_WRK_SECONDS (default 8).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/scripts/db.sh"
source "$cm_root/bench/lib.sh"

seconds="${CM_BENCH_WRK_SECONDS:-8}"
export CM_BUILD_DIR="${CM_BUILD_DIR:-$cm_root/build}"
work="$(mktemp -d /tmp/cm-bench-cluster.XXXXXX)"
server_pid=""
cleanup() {
  cm_stop "$server_pid"
  cm_db_stop "$work/db" || true
  bash "$cm_root/scripts/cluster.sh" stop "$work/cluster" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# measure NAME URL_A URL_B: one line "NAME profile=… add=… move_p50_ms=… view_p50_ms=…".
measure() {
  local name="$1" a="$2" b="$3" token root
  base="$a"
  token="$(bench_token "bench$name" secret1)"
  curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" "$a/api/contract/section/template"
  # Section ids of the tree for the add requests (the wrk script picks a parent among them).
  curl -s "$a/api/contract/section/all" | python3 -c '
import json, sys
def walk(n):
    if isinstance(n, dict):
        if n.get("id"): print(n["id"])
        for c in n.get("children") or []: walk(c)
    elif isinstance(n, list):
        for c in n: walk(c)
walk(json.load(sys.stdin)["result"])' >"$work/ids-$name"
  local profile add
  profile="$(wrk -t1 -c16 -d"${seconds}s" -s "$cm_root/bench/load.lua" "$a" -- "$token" \
    "$work/ids-$name" "tree=0,profile=1,add=0,rename=0,move=0,upload=0,oss=0" |
    awk '/^Requests\/sec/ {print $2}')"
  add="$(wrk -t1 -c16 -d"${seconds}s" -s "$cm_root/bench/load.lua" "$a" -- "$token" \
    "$work/ids-$name" "tree=0,profile=0,add=1,rename=0,move=0,upload=0,oss=0" |
    awk '/^Requests\/sec/ {print $2}')"
  python3 - "$name" "$a" "$b" "$token" "$profile" "$add" <<'PY'
import json, statistics, sys, time, urllib.request
name, a, b, token, profile, add = sys.argv[1:]
def call(base, method, path, body=None):
    req = urllib.request.Request(base + path, method=method,
                                 data=None if body is None else json.dumps(body).encode())
    req.add_header("Content-Type", "application/json")
    req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=60) as answer:
        return json.loads(answer.read())
view = call(a, "GET", "/api/contract/section/all")
tree = view.get("result") or view.get("data")
if not tree:
    sys.exit("no tree view: %s" % str(view)[:300])
top = tree[0].get("children") or []   # the top-level sections under the virtual root
if len(top) < 2:
    sys.exit("no section with an elder brother in the tree view")
section = top[1]["id"]
moves, views = [], []
for i in range(40):
    start = time.perf_counter()
    call(a, "POST", "/api/contract/section/serial",
         {"id": section, "operation": "upSerial" if i % 2 == 0 else "downSerial"})
    moves.append((time.perf_counter() - start) * 1000)
    start = time.perf_counter()
    call(b, "GET", "/api/contract/section/all")
    views.append((time.perf_counter() - start) * 1000)
print("%s profile=%s add=%s move_p50_ms=%.2f view_p50_ms=%.2f" % (
    name, profile, add, statistics.median(moves), statistics.median(views)))
PY
}

bench_db_up cm_bench
bench_server_start "$CM_BUILD_DIR/cm-server"
standalone="$(measure standalone "$base" "$base")"
cm_stop "$server_pid"
server_pid=""
cm_db_stop "$work/db"

bash "$cm_root/scripts/cluster.sh" start "$work/cluster" >/dev/null
set -a
source "$work/cluster/cluster.env"
set +a
cluster="$(measure cluster "$CM_CLUSTER_URL" "$CM_CLUSTER_URL_B")"

echo "$standalone"
echo "$cluster"
python3 - "$standalone" "$cluster" <<'PY'
import sys
def fields(line):
    return {k: float(v) for k, v in (p.split("=") for p in line.split()[1:])}
s, c = fields(sys.argv[1]), fields(sys.argv[2])
print("cluster/standalone " + " ".join("%s=%.2f" % (k, c[k] / s[k]) for k in s))
PY
echo "(loopback cluster on the same shared 2-core machine: ratios are rough)"
