#!/usr/bin/env bash
# Runs build/cm-admin (built by scripts/run.sh) on the database the local service uses: the
# CM_DB_* settings of the environment when CM_DB_HOST is set, else those of the private database
# that a running scripts/run.sh started (var/cm-db.env).
# Usage: scripts/admin.sh check [--json] | repair [--apply]   (exit status: cm-admin's)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$cm_root/scripts/local.sh"

if [ -z "${CM_DB_HOST:-}" ]; then
  if [ ! -f "$cm_local_db_env_file" ]; then
    echo "scripts/admin.sh: no database: start scripts/run.sh (its private database), or set" \
      "CM_DB_HOST and the other CM_DB_* settings" >&2
    exit 2
  fi
  set -a
  source "$cm_local_db_env_file"
  set +a
fi
binary="$cm_root/build/cm-admin"
if [ ! -x "$binary" ]; then
  echo "scripts/admin.sh: $binary is missing (scripts/run.sh builds it)" >&2
  exit 2
fi
exec "$binary" "$@"
