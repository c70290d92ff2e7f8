#!/usr/bin/env bash
# Fuzzes the multipart parser with libFuzzer (clang -fsanitize=fuzzer,address,undefined).
# Usage: scripts/fuzz.sh [seconds, default 60] [extra libFuzzer flags...]
# New interesting inputs go to a scratch corpus; the seeds in tests/fuzz/corpus/multipart stay as
# they are. A crash leaves its input as crash-* in the scratch directory and fails the script.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

seconds="${1:-60}"
shift || true
out="$cm_root/build-fuzz"
mkdir -p "$out/corpus"

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$cm_root/src" \
  "$cm_root/tests/fuzz/multipart_fuzz.cpp" "$cm_root/src/http/multipart.cpp" \
  "$cm_root/src/http/context.cpp" \
  -o "$out/multipart_fuzz"

cd "$out"
./multipart_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=5 -rss_limit_mb=1024 \
  "$@" corpus "$cm_root/tests/fuzz/corpus/multipart" 2>&1 | tail -n 20
