#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang into build-fuzz/ and runs each for the
# given time. Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# New interesting inputs go to build-fuzz/corpus/<target>; the seeds in tests/fuzz/corpus/<target>
# stay as they are. A crash leaves its input as build-fuzz/crash-* and fails the script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
shift || true
targets=("$@")
((${#targets[@]})) || targets=(binding query token crypto static_path multipart section_workbook)

out="$cm_root/build-fuzz"
cmake -S "$cm_root/tests/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$out" >/dev/null

failed=()
cd "$out"
for target in "${targets[@]}"; do
  mkdir -p "corpus/$target"
  log="$out/$target.log"
  if ./"${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 "corpus/$target" "$cm_root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
    echo "fuzz: $target: $runs executions in ${seconds}s, no crash"
  else
    echo "fuzz: $target: FAILED, see $log"
    grep -E 'ERROR|invariant|runtime error|SUMMARY|Test unit written' "$log" | head -n 10 || true
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: crashes in: ${failed[*]}"
  exit 1
fi
