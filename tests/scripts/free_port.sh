#!/usr/bin/env bash
# The scripts' free ports lie below the kernel's ephemeral range (where a client's own connection
# attempt could take a port nothing listens on), with and without python3, are free, and are not
# handed out twice.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
source "$cm_root/scripts/db.sh"

read -r low high </proc/sys/net/ipv4/ip_local_port_range
check() {
  local what="$1" port="$2"
  [[ "$port" =~ ^[0-9]+$ ]] || { echo "FAIL: $what gave '$port'" >&2; exit 1; }
  if [ "$port" -ge "$low" ] && [ "$port" -le "$high" ]; then
    echo "FAIL: $what gave $port inside the ephemeral range $low-$high" >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "FAIL: $what gave $port, which something listens on" >&2
    exit 1
  fi
}
for _ in $(seq 20); do
  check cm_free_port "$(cm_free_port)"
  check cm_db_free_port "$(cm_db_free_port)"
  check cm_free_port_without_python "$(cm_free_port_without_python)"
done
# Ports handed out one after another are all different, though none is bound in between (without
# the ledger, 100 random draws from about 22,000 ports repeat one in one run of five).
given="$(for _ in $(seq 100); do cm_free_port; done)"
repeated="$(sort <<<"$given" | uniq -d)"
[ -z "$repeated" ] || { echo "FAIL: cm_free_port gave $(head -1 <<<"$repeated") twice" >&2; exit 1; }
echo "free_port: passed"
