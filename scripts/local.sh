# The local installation that scripts/run.sh serves (sourced): its settings file .env.local and
# its private MariaDB under var/db. scripts/admin.sh reaches that database through var/cm-db.env.
declare -F cm_db_start >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/db.sh"

# The tree this file lies in (not the caller's cm_root: a test sets up a tree of its own).
cm_local_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cm_local_env_file="$cm_local_root/.env.local"
# The CM_DB_* settings of the private database while it runs (removed when it stops).
cm_local_db_env_file="$cm_local_root/var/cm-db.env"
cm_local_db_dir="$cm_local_root/var/db"

# Generates .env.local once (mode 600, the secrets never printed) and exports what it holds.
cm_local_env() {
  if [ ! -f "$cm_local_env_file" ]; then
    # Only this file is private: the mask must not outlive it (it would reach the server).
    (
      umask 077
      cat >"$cm_local_env_file" <<ENV
CM_SIGN_SECRET=$(cm_random_alnum 16)
CM_COOKIE_SECRET=$(cm_random_alnum 16)
CM_LOCAL_DB_USER=cm
CM_LOCAL_DB_PASSWORD=$(cm_random_alnum 24)
CM_LOCAL_DB_NAME=cm
ENV
    )
  fi
  set -a
  source "$cm_local_env_file"
  set +a
}

# Starts the private database (the first time also its database, user and schema), exports the
# CM_DB_* settings that reach it, writes them to var/cm-db.env (mode 600) and prints its address.
cm_local_db_start() {
  mkdir -p "$cm_local_db_dir"
  cm_db_start "$cm_local_db_dir" || return 1
  if [ ! -f "$cm_local_db_dir/.schema-loaded" ]; then
    cm_db_create "$CM_LOCAL_DB_NAME" "$CM_LOCAL_DB_USER" "$CM_LOCAL_DB_PASSWORD" || return 1
    cm_db_load_schema "$CM_LOCAL_DB_NAME" || return 1
    touch "$cm_local_db_dir/.schema-loaded"
  fi
  export CM_DB_HOST=127.0.0.1 CM_DB_PORT="$CM_DB_SERVER_PORT" CM_DB_USER="$CM_LOCAL_DB_USER"
  export CM_DB_PASSWORD="$CM_LOCAL_DB_PASSWORD" CM_DB_NAME="$CM_LOCAL_DB_NAME"
  (
    umask 077
    printf 'CM_DB_HOST=%s\nCM_DB_PORT=%s\nCM_DB_USER=%s\nCM_DB_PASSWORD=%s\nCM_DB_NAME=%s\n' \
      "$CM_DB_HOST" "$CM_DB_PORT" "$CM_DB_USER" "$CM_DB_PASSWORD" "$CM_DB_NAME" \
      >"$cm_local_db_env_file"
  )
  echo "MariaDB (private, var/db): listening on $CM_DB_HOST:$CM_DB_PORT, database $CM_DB_NAME," \
    "user $CM_DB_USER; its CM_DB_* settings: var/cm-db.env (scripts/admin.sh reads them)"
}

cm_local_db_stop() {
  rm -f "$cm_local_db_env_file"
  cm_db_stop "$cm_local_db_dir"
}
