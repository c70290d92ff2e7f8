#!/usr/bin/env bash
# Opens the OpenAPI UI of a running server in headless Chromium, checks that the document loaded
# without errors and that every documented operation is listed, and saves a screenshot.
#   tests/browser/swagger_check.sh BASE_URL OUTPUT_DIR
set -euo pipefail
base_url="${1:?base URL of the running server, e.g. http://127.0.0.1:7070}"
out_dir="${2:?directory for the screenshot and the rendered page}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
chromium_bin="${CHROMIUM:-/usr/bin/chromium}"

mkdir -p "$out_dir"
profile="$(mktemp -d /tmp/cm-chromium.XXXXXX)"
# Chromium wants a home directory for its caches; CI may run without one.
export HOME="${HOME:-$profile}"
trap 'rm -rf "$profile"' EXIT

# A fresh profile and no background traffic: the page under test is the only thing loaded. The
# virtual time budget lets the UI fetch /docs/swagger.json and render before the page is taken.
run_chromium() {
  timeout 120 "$chromium_bin" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --disable-dev-shm-usage --hide-scrollbars --user-data-dir="$profile" \
    --virtual-time-budget=15000 --window-size=1280,2000 "$@" 2>>"$out_dir/chromium.log"
}

run_chromium --dump-dom "$base_url/swagger/" >"$out_dir/swagger.html"
run_chromium --screenshot="$out_dir/swagger.png" "$base_url/swagger/" >/dev/null

# The operations the document declares, as "METHOD /path" lines.
expected="$(curl -fsS "$base_url/docs/swagger.json" | python3 -c '
import json, sys
doc = json.load(sys.stdin)
methods = {"get", "put", "post", "delete", "options", "head", "patch", "trace"}
for path, item in doc["paths"].items():
    for method in item:
        if method in methods:
            print(method.upper(), path)
')"

python3 - "$out_dir/swagger.html" "$expected" <<'PY'
import html, re, sys

page = open(sys.argv[1], encoding="utf-8").read()
expected = set(filter(None, sys.argv[2].splitlines()))
# Each operation block carries its method and path as data attributes of its summary.
listed = {f"{m.upper()} {html.unescape(p).replace(chr(8203), '')}"
          for m, p in re.findall(r'class="opblock-summary-method">([a-zA-Z]+)<.*?data-path="([^"]+)"', page, re.S)}
problems = []
if "errors-wrapper" in page:
    problems.append("the UI reports errors in the document")
missing = sorted(expected - listed)
if missing:
    problems.append("operations not listed: " + ", ".join(missing))
if not expected:
    problems.append("the document declares no operations")
if problems:
    print("swagger UI check failed: " + "; ".join(problems))
    sys.exit(1)
print(f"swagger UI check: {len(expected)} operations listed")
PY
[ -s "$out_dir/swagger.png" ] || { echo "swagger UI check failed: no screenshot"; exit 1; }
echo "swagger UI check: screenshot $out_dir/swagger.png"
