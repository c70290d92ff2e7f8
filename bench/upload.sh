#!/usr/bin/env bash
# Upload and download of a large document, and the OSS signature endpoint under load, each next to
# a floor measured in the same run:
#   upload of a 50 MiB file      vs  dd writing the same bytes to disk; server peak RSS above idle
#   download of that file        vs  cat of the file to /dev/null (medians of CM_BENCH_ROUNDS=7)
#   GET /api/oss/signature       requests/s at 64 connections (wrk), vs the bare-Beast floor,
#                                alternating (medians of CM_BENCH_OSS_ROUNDS=3)
#
# Against a running server: CM_BENCH_BASE_URL=http://127.0.0.1:7070 CM_BENCH_SERVER_PID=<pid>
#   CM_BENCH_WEB_DIR=<its working directory> bench/upload.sh
# Without CM_BENCH_BASE_URL the script starts build/cm-server itself (Release build; database
# from the CM_DB_* variables, secrets from CM_SIGN_SECRET / CM_COOKIE_SECRET) and stops it again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$cm_root/bench/lib.sh"

size_mib="${CM_BENCH_FILE_MIB:-50}"
server_pid="${CM_BENCH_SERVER_PID:-}"
bench_target upload
web_dir="${CM_BENCH_WEB_DIR:-$cm_root/web}"

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
mib_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", b / 1048576 / s }'; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.4f", b - a }'; }

file="$work/bench.pdf"
head -c "$((size_mib * 1048576))" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")

# ---- upload vs dd
t0=$(date +%s.%N)
dd if="$file" of="$work/dd.out" bs=1M status=none
dd_s=$(seconds_since "$t0")
rm -f "$work/dd.out"

idle_rss=0 peak_rss=0
if [ -n "$server_pid" ]; then
  idle_rss=$(rss_kib "$server_pid")
  (
    peak=0
    while :; do
      r=$(rss_kib "$server_pid")
      [ "$r" -gt "$peak" ] && peak=$r && echo "$peak" >"$work/peak"
      sleep 0.01
    done
  ) &
  sampler=$!
fi
answer=$(curl -s -w '\n%{time_total}' -F "file=@$file;type=application/pdf" "$base/api/upload")
if [ -n "$server_pid" ]; then
  sleep 0.05
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  peak_rss=$(cat "$work/peak" 2>/dev/null || echo 0)
fi
upload_s=$(tail -n1 <<<"$answer")
fid=$(head -n -1 <<<"$answer" | sed -n 's/.*"data": *"\([^"]*\)".*/\1/p')
[ -n "$fid" ] || { echo "upload failed: $answer"; exit 1; }

# ---- download vs cat, alternating rounds (the file is in the page cache for both); a single
# 50 MiB transfer takes tens of milliseconds, so one run alone says little.
rounds="${CM_BENCH_ROUNDS:-7}"
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
download_url="$base/api/upload/file?id=$fid"
# bench-fetch reads into large buffers; curl (16 KiB reads) spends as much CPU as the server.
fetch="${CM_BENCH_BUILD:-$cm_root/build}/bench-fetch"
download_time() {
  local timed
  if [ -x "$fetch" ]; then timed=$("$fetch" "$1") && echo "${timed%% *}"; else curl -s -o /dev/null -w '%{time_total}\n' "$1"; fi
}
curl -s -o "$work/down" "$download_url"
cmp -s "$file" "$work/down" || { echo "download differs from the upload"; exit 1; }
rm -f "$work/down"
cat "$file" >/dev/null
: >"$work/cat_s" && : >"$work/download_s"
for _ in $(seq "$rounds"); do
  t0=$(date +%s%N)
  cat "$file" >/dev/null
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", (b - a) / 1e9 }' >>"$work/cat_s"
  download_time "$download_url" >>"$work/download_s"
done
cat_s=$(median <"$work/cat_s")
download_s=$(median <"$work/download_s")

# ---- OSS signature at 64 connections, alternating with the bare Beast hello server of the frame
# benchmark (the floor); medians of the rounds.
wrk_rps() { wrk -t1 -c64 -d"${CM_BENCH_WRK_SECONDS:-5}"s "$1" 2>&1 | awk '/Requests\/sec/ {print $2}'; }
oss_rounds="${CM_BENCH_OSS_ROUNDS:-3}"
bare="${CM_BENCH_BUILD:-$cm_root/build}/bench-bare-hello"
bare_pid=""
if [ -x "$bare" ]; then
  bare_port="$(cm_free_port)"
  "$bare" "$bare_port" 2 &
  bare_pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$bare_port/" && break; sleep 0.05; done
fi
: >"$work/oss" && : >"$work/bare"
for _ in $(seq "$oss_rounds"); do
  wrk_rps "$base/api/oss/signature" >>"$work/oss"
  [ -z "$bare_pid" ] || wrk_rps "http://127.0.0.1:$bare_port/" >>"$work/bare"
done
cm_stop "$bare_pid"
oss_rps=$(median <"$work/oss")
bare_rps="not measured (build bench-bare-hello with -DCM_BUILD_BENCH=ON)"
[ -z "$bare_pid" ] || bare_rps="$(median <"$work/bare")"

echo "file: $size_mib MiB"
printf 'upload   %6s MiB/s   (dd to disk %s MiB/s)\n' "$(mib_per_s "$bytes" "$upload_s")" "$(mib_per_s "$bytes" "$dd_s")"
if [ -n "$server_pid" ]; then
  printf 'server RSS idle %d MiB, peak %d MiB during upload: %.2f x file size above idle (target <= 2)\n' \
    $((idle_rss / 1024)) $((peak_rss / 1024)) "$(awk -v p="$peak_rss" -v i="$idle_rss" -v b="$bytes" 'BEGIN { print (p - i) * 1024 / b }')"
fi
printf 'download %6s MiB/s   (cat %s MiB/s): %.2f of cat (target >= 0.5; medians of %d rounds)\n' \
  "$(mib_per_s "$bytes" "$download_s")" "$(mib_per_s "$bytes" "$cat_s")" \
  "$(awk -v d="$download_s" -v c="$cat_s" 'BEGIN { print c / d }')" "$rounds"
if [ -n "$bare_pid" ]; then
  printf 'GET /api/oss/signature %.0f req/s at 64 connections (bare Beast hello %.0f req/s): %.2f of the floor (target >= 0.5; medians of %d rounds)\n' \
    "$oss_rps" "$bare_rps" "$(awk -v o="$oss_rps" -v b="$bare_rps" 'BEGIN { print o / b }')" "$oss_rounds"
else
  echo "GET /api/oss/signature: $oss_rps req/s at 64 connections; bare Beast hello: $bare_rps"
fi

# The benchmark's own upload does not stay in the served directory.
find "$web_dir/public" -maxdepth 1 -name '*bench.pdf' -newer "$file" -delete 2>/dev/null || true
