#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang into build-fuzz/ and runs each for the
# given time, two at a time (each fuzzer keeps one core busy).
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
#        scripts/fuzz.sh --build-only
# New interesting inputs go to build-fuzz/corpus/<target>; the seeds in tests/fuzz/corpus/<target>
# stay as they are. A crash leaves its input as build-fuzz/crash-* and fails the script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
seconds="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(binding query token crypto static_path multipart section_workbook)

out="$cm_root/build-fuzz"
cmake -S "$cm_root/tests/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$out" >/dev/null
[ "$build_only" = 0 ] || exit 0

# Runs one target; its result goes to $out/$target.result ("ok <executions>" or "failed").
fuzz_one() {
  local target="$1" log="$out/$1.log"
  mkdir -p "corpus/$target"
  if ./"${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 "corpus/$target" "$cm_root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "ok $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  else
    echo failed
  fi >"$out/$target.result"
}

failed=()
cd "$out"
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pair=("${targets[@]:i:2}")
  pids=()
  for target in "${pair[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  wait "${pids[@]}"
  for target in "${pair[@]}"; do
    read -r result runs <"$out/$target.result"
    if [ "$result" = ok ]; then
      echo "fuzz: $target: $runs executions in ${seconds}s, no crash"
    else
      echo "fuzz: $target: FAILED, see $out/$target.log"
      grep -E 'ERROR|invariant|runtime error|SUMMARY|Test unit written' "$out/$target.log" | head -n 10 || true
      failed+=("$target")
    fi
  done
done
if ((${#failed[@]})); then
  echo "fuzz: crashes in: ${failed[*]}"
  exit 1
fi
