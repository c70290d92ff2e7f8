#!/usr/bin/env bash
# Installs, idempotently, every system and npm package the project needs on Debian 12.
# Quiet when everything is already present. Run as root (CI does) or with sudo available.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

debian_packages=(
  build-essential g++ cmake ninja-build pkg-config git clang-format
  libboost-dev libboost-context-dev libmariadb-dev mariadb-server mariadb-client
  rapidjson-dev nlohmann-json3-dev libspdlog-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcurl4-openssl-dev
  libxlsxwriter-dev libzip-dev libpugixml-dev  # the section tree as a spreadsheet
  python3-openpyxl  # tests: workbooks written and read by another program
  wrk curl procps psmisc
  clang libclang-rt-14-dev  # libFuzzer targets (tests/fuzz)
  chromium python3  # headless browser check of the OpenAPI UI (tests/browser)
  galera-4 haproxy rsync  # the loopback Galera cluster behind HAProxy (scripts/cluster.sh)
  prometheus-cpp-dev  # metrics registry and text format of the monitor listener
  prometheus  # promtool checks a scrape of /metrics (tests)
  sysbench  # benchmarks: a standard tool's point-read floor (bench/run.sh)
)
# Node.js and npm (for the OpenAPI UI assets) come from Debian only when the machine has none.
command -v npm >/dev/null 2>&1 || debian_packages+=(nodejs npm)

missing=()
for p in "${debian_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The OpenAPI UI assets, served offline under /swagger/.
if [ ! -f "$here/web/node_modules/swagger-ui-dist/swagger-ui-bundle.js" ]; then
  echo "deps: installing swagger-ui-dist from npm"
  (cd "$here/web" && npm install --no-audit --no-fund --silent >/dev/null)
fi
