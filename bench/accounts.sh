#!/usr/bin/env bash
# The profile endpoint and login under load, each next to a floor measured in the same run:
#   GET /api/projectAccount with a valid token (token check + AES + one point read), 64 connections
#     vs  prepared point SELECTs by primary key on the same database server (sysbench
#         oltp_point_select, 8 threads), target >= 70% of that rate
#   POST /api/login (one point read + two MD5 + AES + HMAC), 64 connections, reported as it is
#
# Against a running server: CM_BENCH_BASE_URL=http://127.0.0.1:7070 bench/accounts.sh
# Without CM_BENCH_BASE_URL the script starts build/cm-server itself (Release build; database from
# the CM_DB_* variables, secrets from CM_SIGN_SECRET / CM_COOKIE_SECRET) and stops it again.
# The floor needs sysbench and the CM_DB_* variables of the server's database; it runs in a
# schema of its own (cm_bench_floor), created and dropped here.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/bench/lib.sh"

seconds="${CM_BENCH_WRK_SECONDS:-10}"
bench_target accounts

# One account for the run; its name is new each time, so creation always succeeds.
account="bench$(date +%s)$$"
password="$(cm_random_alnum 12)"
body="{\"account\":\"$account\",\"password\":\"$password\"}"
token="$(bench_token "$account" "$password")"
profile=$(curl -s -H "Authorization: Bearer $token" "$base/api/projectAccount")
grep -q '"code": 0' <<<"$profile" || { echo "profile failed: $profile"; exit 1; }

wrk_rps() { awk '/Requests\/sec/ {print $2}' <<<"$1"; }
wrk_p50() { awk '/ 50%/ {print $2}' <<<"$1"; }
wrk_errors() { awk '/Non-2xx|Socket errors/ {print}' <<<"$1"; }

profile_out=$(wrk -t1 -c64 -d"${seconds}"s --latency -H "Authorization: Bearer $token" \
  "$base/api/projectAccount" 2>&1)

cat >"$work/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
LUA
login_out=$(wrk -t1 -c64 -d"${seconds}"s --latency -s "$work/login.lua" "$base/api/login" 2>&1)

# ---- floor: prepared point reads by primary key on the same database server
floor_rps=""
if command -v sysbench >/dev/null && [ -n "${CM_DB_HOST:-}" ]; then
  db_args=(--db-driver=mysql --mysql-host="$CM_DB_HOST" --mysql-port="${CM_DB_PORT:-3306}"
    --mysql-user="$CM_DB_USER" --mysql-password="${CM_DB_PASSWORD:-}" --mysql-db=cm_bench_floor
    --tables=1 --table-size=10000)
  MYSQL_PWD="${CM_DB_PASSWORD:-}" mariadb --no-defaults -h"$CM_DB_HOST" -P"${CM_DB_PORT:-3306}" \
    -u"$CM_DB_USER" -e 'CREATE DATABASE IF NOT EXISTS cm_bench_floor'
  sysbench oltp_point_select "${db_args[@]}" prepare >/dev/null
  floor_out=$(sysbench oltp_point_select "${db_args[@]}" --threads=8 --time="$seconds" run)
  floor_rps=$(awk '/queries:/ {gsub(/[(]/, "", $3); print $3; exit}' <<<"$floor_out")
  MYSQL_PWD="${CM_DB_PASSWORD:-}" mariadb --no-defaults -h"$CM_DB_HOST" -P"${CM_DB_PORT:-3306}" \
    -u"$CM_DB_USER" -e 'DROP DATABASE cm_bench_floor'
fi

echo "GET /api/projectAccount: $(wrk_rps "$profile_out") req/s at 64 connections (p50 $(wrk_p50 "$profile_out")) $(wrk_errors "$profile_out")"
if [ -n "$floor_rps" ]; then
  awk -v r="$(wrk_rps "$profile_out")" -v f="$floor_rps" 'BEGIN {
    printf "point-read floor (sysbench oltp_point_select, 8 threads): %.0f q/s; profile at %.0f%% of it (target >= 70%%)\n", f, 100 * r / f }'
else
  echo "point-read floor: not measured (needs sysbench and CM_DB_*); 37-41k q/s in notes/stack-facts.md"
fi
echo "POST /api/login: $(wrk_rps "$login_out") req/s at 64 connections (p50 $(wrk_p50 "$login_out")) $(wrk_errors "$login_out")"
