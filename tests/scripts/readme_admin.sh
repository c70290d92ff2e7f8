#!/usr/bin/env bash
# cm-admin as a newcomer runs it: the README's command line under "Checking and repairing the
# stored data", run in a tree shaped like a checkout (scripts/, build/) whose private database
# was set up by the same functions as scripts/run.sh's, answers as the README shows (0 findings).
# Without a running private database the script says so; cm-admin itself refuses a missing or
# malformed setting with one line naming it and exit status 2.
# Usage: tests/scripts/readme_admin.sh   (CM_BUILD_DIR: the build directory, default build/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

build_dir="$(cd "${CM_BUILD_DIR:-$cm_root/build}" && pwd)"
work="$(mktemp -d /tmp/cm-readme-admin.XXXXXX)"
root="$work/root"
cleanup() {
  local rc=$?
  (cd "$root" && source scripts/local.sh && cm_local_db_stop) || true
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# "…" in the shown text stands for any text.
matches() {
  python3 -c 'import re, sys
text, shown = sys.argv[1:]
sys.exit(0 if re.fullmatch(".*".join(map(re.escape, shown.split("…"))), text, re.S) else 1)' "$1" "$2"
}

# The command lines of the first ```sh block of the cm-admin section, each followed by the line
# it prints ("# " and the text).
block="$(awk '/^## Checking and repairing the stored data/ { section = 1; next }
  section && /^## / { exit }
  section && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$cm_root/README.md")"
[ -n "$block" ] || fail "no \`\`\`sh block in the README's cm-admin section"

mkdir -p "$root"
ln -s "$cm_root/scripts" "$root/scripts"
ln -s "$build_dir" "$root/build"
ln -s "$cm_root/db" "$root/db"

echo "== without the private database running"
out="$(cd "$root" && env -u CM_DB_HOST bash scripts/admin.sh check 2>&1)" && fail "admin.sh ran without a database"
[ "$(wc -l <<<"$out")" = 1 ] && grep -q "start scripts/run.sh" <<<"$out" ||
  fail "admin.sh without a database said: $out"

echo "== the README's lines on a database set up as run.sh does"
(
  cd "$root"
  source scripts/local.sh
  cm_local_env
  cm_local_db_start >/dev/null
)
[ "$(stat -c %a "$root/var/cm-db.env")" = 600 ] || fail "var/cm-db.env is not private"
steps=0
command=""
while IFS= read -r line; do
  if [[ "$line" == "# "* ]]; then
    [ -n "$command" ] || continue
    shown="${line#\# }"
    out="$(cd "$root" && env -u CM_DB_HOST bash -c "$command")" ||
      fail "'$command' failed: $out"
    matches "$out" "$shown" || fail "'$command' printed '$out', the README shows '$shown'"
    steps=$((steps + 1))
    command=""
  elif [ -n "$line" ]; then
    command="$line"
  fi
done <<<"$block"
[ "$steps" -gt 0 ] || fail "the README's cm-admin block shows no answer"

echo "== cm-admin names a missing or malformed setting"
set -a
source "$root/var/cm-db.env"
set +a
# variable, value ("-": unset), the start of the one line on standard error
while IFS='|' read -r variable value message; do
  err="$(
    if [ "$value" = - ]; then unset "$variable"; else export "$variable=$value"; fi
    "$build_dir/cm-admin" check 2>&1 >/dev/null
  )" && fail "cm-admin ran with $variable=$value"
  rc=$?
  [ "$rc" = 2 ] || fail "cm-admin with $variable=$value: exit status $rc, not 2"
  [ "$(wc -l <<<"$err")" = 1 ] && [[ "$err" == "$message"* ]] ||
    fail "cm-admin with $variable=$value said: $err"
done <<'CASES'
CM_DB_HOST|-|CM_DB_HOST is not set
CM_DB_HOST||CM_DB_HOST is not set
CM_DB_USER|-|CM_DB_USER is not set
CM_DB_NAME|-|CM_DB_NAME is not set
CM_DB_PORT|33o6|CM_DB_PORT must be a whole number from 1 to 65535
CM_DB_TIMEOUT_SECONDS|0|CM_DB_TIMEOUT_SECONDS must be a whole number from 1 to
CASES
echo "readme_admin: ok"
