#!/usr/bin/env bash
# Installs what is missing, builds, starts a private MariaDB under var/ (unless CM_DB_HOST names an
# existing server), brings its schema up to date (schema.sql, then cm-admin migrate) and serves on
# :7070 (CM_PORT) with web/ as the working directory. Secrets are generated once into .env.local
# (git-ignored, never printed).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$cm_root/scripts/db.sh"

bash "$cm_root/scripts/deps.sh"
cm_configure "$cm_root/build" Release -DCM_BUILD_TESTS=OFF
ninja -C "$cm_root/build" cm-server cm-admin

env_file="$cm_root/.env.local"
if [ ! -f "$env_file" ]; then
  umask 077
  cat >"$env_file" <<ENV
CM_SIGN_SECRET=$(cm_random_alnum 16)
CM_COOKIE_SECRET=$(cm_random_alnum 16)
CM_LOCAL_DB_USER=cm
CM_LOCAL_DB_PASSWORD=$(cm_random_alnum 24)
CM_LOCAL_DB_NAME=cm
ENV
fi
set -a
source "$env_file"
set +a

if [ -z "${CM_DB_HOST:-}" ]; then
  db_dir="$cm_root/var/db"
  mkdir -p "$db_dir"
  cm_db_start "$db_dir"
  trap 'cm_db_stop "$db_dir"' EXIT
  if [ ! -f "$db_dir/.schema-loaded" ]; then
    cm_db_create "$CM_LOCAL_DB_NAME" "$CM_LOCAL_DB_USER" "$CM_LOCAL_DB_PASSWORD"
    cm_db_load_schema "$CM_LOCAL_DB_NAME"
    touch "$db_dir/.schema-loaded"
  fi
  export CM_DB_HOST=127.0.0.1 CM_DB_PORT="$CM_DB_SERVER_PORT" CM_DB_USER="$CM_LOCAL_DB_USER"
  export CM_DB_PASSWORD="$CM_LOCAL_DB_PASSWORD" CM_DB_NAME="$CM_LOCAL_DB_NAME"
  # The private database may date from an earlier checkout: bring it to this schema (README,
  # Upgrading). Both only add what is missing.
  cm_db_load_schema "$CM_LOCAL_DB_NAME"
  "$cm_root/build/cm-admin" migrate
fi

export CM_NORMAL_FILE_STORAGE="${CM_NORMAL_FILE_STORAGE:-$cm_root/web}"
mkdir -p "$cm_root/web/public"
cd "$cm_root/web"
echo "cm-server: serving on :${CM_PORT:-7070} (Ctrl-C stops it)"
"$cm_root/build/cm-server" &
server_pid=$!
trap 'kill -TERM $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; [ -n "${db_dir:-}" ] && cm_db_stop "$db_dir"' EXIT
trap 'exit 0' INT TERM
wait $server_pid
