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

# A free TCP port on loopback, below the kernel's ephemeral range: a port inside that range can be
# taken by a client's own connection attempt while nothing listens on it (TCP self-connect).
# Drawn at random from [10000, first ephemeral port - 1] and checked free by binding it. A port
# handed out lately is not handed out again (a ledger of the last 500 in $TMPDIR): a script that
# picks a server's port and then its monitor's, before the server binds the first, once got the
# same port twice.
cm_free_port() {
  python3 - <<'PY' 2>/dev/null || cm_free_port_without_python
import fcntl, os, random, socket
try:
    low, high = (int(v) for v in open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
except OSError:
    low, high = 32768, 60999
ranges = [(10000, low - 1), (high + 1, 65535)]
first, last = max(ranges, key=lambda r: r[1] - r[0])
ledger_path = os.path.join(os.environ.get("TMPDIR", "/tmp"), "cm-free-ports")
with open(ledger_path, "a+") as ledger:
    fcntl.flock(ledger, fcntl.LOCK_EX)
    ledger.seek(0)
    given = [line.strip() for line in ledger if line.strip().isdigit()][-500:]
    for _ in range(200):
        port = random.randint(first, last)
        if str(port) in given:
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            s.close()
        ledger.seek(0)
        ledger.truncate()
        ledger.write("".join(p + "\n" for p in given + [str(port)]))
        print(port)
        break
    else:
        raise SystemExit(1)
PY
}

# The same without python3: a port nothing answers on (bash cannot bind).
cm_free_port_without_python() {
  local low=32768 port
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 11000 ] || low=11000
  for _ in $(seq 1 50); do
    port=$((10000 + (RANDOM * 32768 + RANDOM) % (low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "cm_free_port: no free port found" >&2
  return 1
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

# cm_work_tree DIR: a working tree for servers that tests start, outside the checkout, shaped like
# it: DIR/web (the server's working directory) with an empty public/ for the uploads and links to
# the checkout's other web/ entries (docs, node_modules), DIR/lib a copy of the section templates
# (tests replace them) and DIR/README.md (tests read it).
cm_work_tree() {
  local dir="$1" entry
  mkdir -p "$dir/web/public"
  for entry in "$cm_root"/web/*; do
    [ "$(basename "$entry")" = public ] || ln -sfn "$entry" "$dir/web/"
  done
  rm -rf "$dir/lib"
  cp -R "$cm_root/lib" "$dir/lib"
  ln -sfn "$cm_root/README.md" "$dir/README.md"
}

# cm_listing DIR...: every entry below the directories with its type, mode, size and modification
# time, sorted: two listings differ when anything there was added, removed or written.
cm_listing() {
  local dir
  for dir in "$@"; do
    [ -e "$dir" ] || { echo "$dir: missing"; continue; }
    find "$dir" -printf '%p %y %m %s %T@\n' | sort
  done
}
