# Shared by run.sh and test.sh (sourced).
cm_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# A random text of letters and digits (secrets, passwords).
cm_random_alnum() {
  local n="$1" out=""
  while [ "${#out}" -lt "$n" ]; do
    out+=$(head -c 256 /dev/urandom | tr -dc 'A-Za-z0-9')
  done
  printf '%s' "${out:0:$n}"
}

# A free TCP port on loopback.
cm_free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# Configures the build directory $1 with build type $2 and further cmake options.
cm_configure() {
  local dir="$1" type="$2"
  shift 2
  # ccache, when the machine has it, keeps rebuilds after a branch switch short. (No base
  # directory: relative paths would reach __FILE__, which the template tests use.)
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$cm_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${launcher[@]}" "$@" >/dev/null
}

# Waits until the server answers on port $1 (up to ~30 s).
cm_wait_http() {
  local port="$1" pid="${2:-}"
  for _ in $(seq 300); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/docs/swagger.json"; then return 0; fi
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# cm_stop PID...: stops each process (SIGTERM) and waits for it; empty pids are skipped, and a
# process that is already gone is not an error.
cm_stop() {
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
