#!/usr/bin/env bash
# Installs what is missing, builds the server and cm-admin, starts a private MariaDB under var/
# (unless CM_DB_HOST names an existing server), brings its schema up to date (schema.sql, then
# cm-admin migrate) and serves on :7070 (CM_PORT) with web/ as the working directory. Secrets are
# generated once into .env.local (git-ignored, never printed). While it runs, scripts/admin.sh
# runs cm-admin on its database.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$cm_root/scripts/local.sh"

bash "$cm_root/scripts/deps.sh"
cm_configure "$cm_root/build" Release -DCM_BUILD_TESTS=OFF
ninja -C "$cm_root/build" cm-server cm-admin

cm_local_env
private_db=0
if [ -z "${CM_DB_HOST:-}" ]; then
  private_db=1
  trap 'cm_local_db_stop' EXIT
  cm_local_db_start
  # The private database may date from an earlier checkout: bring it to this schema (README,
  # Upgrading). Both only add what is missing.
  cm_db_load_schema "$CM_LOCAL_DB_NAME"
  "$cm_root/build/cm-admin" migrate
fi

export CM_NORMAL_FILE_STORAGE="${CM_NORMAL_FILE_STORAGE:-$cm_root/web}"
# The upload directory's mode, as the service gives one it creates (documents: 0640).
install -d -m 750 "$cm_root/web/public"
cd "$cm_root/web"
echo "cm-server: serving on :${CM_PORT:-7070} (Ctrl-C stops it)"
"$cm_root/build/cm-server" &
server_pid=$!
trap 'kill -TERM $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; [ "$private_db" = 0 ] || cm_local_db_stop' EXIT
trap 'exit 0' INT TERM
wait $server_pid
