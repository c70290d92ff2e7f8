#!/usr/bin/env bash
# The monitor listener through real HTTP: /healthz, /readyz and /metrics on their own port and
# the catch-all answer for those paths on the public one; a scrape after a mixed workload passes
# promtool and its counters moved by exactly the requests made, with no label for an unknown
# path; /readyz says 503 while the database is down and 200 once it is back, and 503 from the
# moment a shutdown begins while the public port keeps accepting for the drain delay; a monitor
# port that cannot be bound stops the start naming CM_MONITOR_LISTEN.
# Usage: tests/faults/monitor.sh   (CM_BUILD_DIR: the build directory, default build/)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v promtool >/dev/null || fail "promtool is missing (Debian package prometheus)"
port="$(cm_free_port)"
monitor_port="$(cm_free_port)"
base="http://127.0.0.1:$port"
monitor="http://127.0.0.1:$monitor_port"
drain=3

db_up
export CM_DRAIN_DELAY_SECONDS="$drain"
server_start "$port"
unset CM_DRAIN_DELAY_SECONDS
server_wait "$port"

status() { curl -s -o /dev/null -w '%{http_code}' -m 10 "$@"; }
body() { curl -s -m 10 "$@"; }
scrape() { curl -s -m 10 "$monitor/metrics"; }
# The value of one sample line of a scrape (0 when absent): sample NAME{LABELS} < scrape
sample() { awk -v key="$1" '$1 == key { print $2; found = 1 } END { if (!found) print 0 }'; }

echo "== health, readiness and the public port"
[ "$(body "$monitor/healthz")" = "ok" ] || fail "/healthz did not answer ok"
[ "$(status "$monitor/readyz")" = 200 ] || fail "/readyz is not 200 with the database up"
content_type="$(curl -s -o /dev/null -w '%{content_type}' "$monitor/metrics")"
[ "$content_type" = "text/plain; version=0.0.4" ] || fail "/metrics content type: $content_type"
catch_all="$(body "$base/no/such/path")"
for path in /healthz /readyz /metrics; do
  [ "$(status "$base$path")" = 404 ] || fail "the public port answered $path"
  [ "$(body "$base$path")" = "$catch_all" ] || fail "the public port's $path is not the catch-all answer"
done

echo "== a mixed workload moves the counters by exactly the requests made"
token="$(client token "$base" monitor)" || fail "no login"
read -r s c < <(http_code -X POST "$base/api/contract/section/template" -H "Authorization: Bearer $token")
[ "$s $c" = "200 0" ] || fail "tree from the template: $s $c"
before="$(scrape)"
views=7
for _ in $(seq $views); do curl -s -o /dev/null "$base/api/contract/section/all"; done
for _ in 1 2 3; do curl -s -o /dev/null "$base/api/oss/signature"; done
curl -s -o /dev/null "$base/unknown/$RANDOM?id=$RANDOM"
after="$(scrape)"
printf '%s\n' "$after" >"$work/scrape.txt"
promtool check metrics <"$work/scrape.txt" || fail "promtool rejects the scrape"

total() { awk '$1 ~ /^cm_http_requests_total\{/ { n += $2 } END { print n + 0 }'; }
moved=$(($(total <<<"$after") - $(total <<<"$before")))
[ "$moved" = $((views + 4)) ] || fail "cm_http_requests_total moved by $moved, not $((views + 4))"
key='cm_http_requests_total{method="GET",route="/api/contract/section/all",status="200"}'
moved=$(($(sample "$key" <<<"$after") - $(sample "$key" <<<"$before")))
[ "$moved" = "$views" ] || fail "the tree view route moved by $moved, not $views"
key='cm_http_requests_total{method="GET",route="unmatched",status="404"}'
moved=$(($(sample "$key" <<<"$after") - $(sample "$key" <<<"$before")))
[ "$moved" = 1 ] || fail "the unmatched route moved by $moved, not 1"
hits='cm_tree_view_cache_total{result="hit"}'
misses='cm_tree_view_cache_total{result="miss"}'
moved=$(($(sample "$hits" <<<"$after") + $(sample "$misses" <<<"$after") - $(sample "$hits" <<<"$before") - $(sample "$misses" <<<"$before")))
[ "$moved" = "$views" ] || fail "the tree view cache counted $moved views, not $views"
for name in cm_http_request_duration_seconds_bucket cm_http_requests_in_flight \
  'cm_db_pool_connections{state="idle"}' cm_db_pool_wait_seconds_count cm_tree_edit_retries_total \
  cm_upload_bytes_total 'cm_build_info{version=' process_cpu_seconds_total \
  process_resident_memory_bytes process_open_fds process_start_time_seconds; do
  grep -qF "$name" <<<"$after" || fail "the scrape has no $name"
done

labels() { grep -o '^cm_http_requests_total{[^}]*}' | sort; }
curl -s -o /dev/null "$base/another/unknown/$RANDOM"
[ "$(scrape | labels)" = "$(labels <<<"$after")" ] || fail "an unknown path added a label value"
grep -q '/unknown/\|/another/' "$work/scrape.txt" && fail "a raw path became a label"

echo "== readiness follows the database"
db_down
ready=""
for _ in $(seq 40); do
  [ "$(status "$monitor/readyz")" = 503 ] && { ready=503; break; }
  sleep 0.25
done
[ "$ready" = 503 ] || fail "/readyz did not turn 503 with the database down"
reason="$(body "$monitor/readyz")"
[ "$(printf '%s' "$reason" | wc -l)" -le 1 ] || fail "the reason is not one line: $reason"
echo "database down: 503 $reason"
[ "$(body "$monitor/healthz")" = "ok" ] || fail "/healthz depends on the database"
db_up "$db_port"
ready=""
for _ in $(seq 60); do
  [ "$(status "$monitor/readyz")" = 200 ] && { ready=200; break; }
  sleep 0.25
done
[ "$ready" = 200 ] || fail "/readyz did not come back to 200 with the database back"

echo "== a monitor port that is taken stops the start"
second="$(cm_free_port)"
set +e
(cd "$web_dir" && CM_PORT="$second" CM_DB_HOST=127.0.0.1 CM_DB_PORT="$db_port" \
  CM_MONITOR_LISTEN="127.0.0.1:$monitor_port" timeout 20 "$build_dir/cm-server" \
  >"$work/taken.out" 2>"$work/taken.err")
taken_rc=$?
set -e
[ "$taken_rc" -ne 0 ] && [ "$taken_rc" -ne 124 ] || fail "a second server with a taken monitor port started ($taken_rc)"
grep -q "CM_MONITOR_LISTEN" "$work/taken.err" || fail "the start-up error does not name CM_MONITOR_LISTEN"

echo "== a shutdown: not ready at once, the public port accepts for the drain delay"
pid="${server_pids[$port]}"
kill -TERM "$pid"
t0="$(date +%s.%N)"
sleep 0.3
[ "$(status "$monitor/readyz")" = 503 ] || fail "/readyz is not 503 once the shutdown began"
[ "$(body "$monitor/readyz")" = "shutting down" ] || fail "the shutdown reason: $(body "$monitor/readyz")"
sleep 1
[ "$(status "$base/api/oss/signature")" = 200 ] || fail "the public port stopped accepting within the drain delay"
wait "$pid" || fail "cm-server did not exit cleanly after the drain"
unset "server_pids[$port]"
took="$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
awk -v t="$took" -v d="$drain" 'BEGIN { exit !(t >= d - 0.5) }' || fail "stopped after ${took}s, before the drain delay of ${drain}s"
echo "stopped ${took}s after SIGTERM (drain delay ${drain}s)"

tree_check || fail "the store check failed"
echo "monitor: passed"
