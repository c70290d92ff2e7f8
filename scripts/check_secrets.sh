#!/usr/bin/env bash
# Fails when a server log contains a secret: the signing and cookie secrets, the object-storage
# key secret, the database password, a password the tests send, or the stored password hash of
# any account in the test database. Usage: scripts/check_secrets.sh <log file>...
# Reads CM_SIGN_SECRET, CM_COOKIE_SECRET, CM_OSS_ACCESS_KEY_SECRET and CM_TEST_DB_* (as test.sh
# exports them). Findings name the kind of secret and the line, never the value.
set -euo pipefail

(($#)) || { echo "usage: $0 <log file>..." >&2; exit 2; }

names=() values=()
add() {  # add <name> <value>; values shorter than 6 characters would match ordinary text
  [ "${#2}" -ge 6 ] || return 0
  names+=("$1")
  values+=("$2")
}
add CM_SIGN_SECRET "${CM_SIGN_SECRET:-}"
add CM_COOKIE_SECRET "${CM_COOKIE_SECRET:-}"
add CM_OSS_ACCESS_KEY_SECRET "${CM_OSS_ACCESS_KEY_SECRET:-}"
add "database password" "${CM_TEST_DB_PASSWORD:-}"
# Passwords the HTTP tests log in and create accounts with.
for password in secret1 right-password wrong-password faults1 1234567890123456789; do
  add "test password" "$password"
done
# Stored hashes of the accounts the tests left behind.
if [ -n "${CM_TEST_DB_HOST:-}" ]; then
  while IFS= read -r hash; do
    add "password hash" "$hash"
  done < <(MYSQL_PWD="${CM_TEST_DB_PASSWORD:-}" mariadb --no-defaults -N -B \
    -h"$CM_TEST_DB_HOST" -P"${CM_TEST_DB_PORT:-3306}" -u"$CM_TEST_DB_USER" "$CM_TEST_DB_NAME" \
    -e "SELECT password FROM cm_project_account WHERE password <> ''
        UNION SELECT backdoor_password FROM cm_project_account WHERE backdoor_password <> ''")
fi

found=0
for i in "${!values[@]}"; do
  for log in "$@"; do
    [ -f "$log" ] || continue
    lines="$(grep -n -F -e "${values[$i]}" -- "$log" | cut -d: -f1 | head -n 5 | paste -sd, || true)"
    if [ -n "$lines" ]; then
      echo "check_secrets: ${names[$i]} appears in $log (lines $lines)" >&2
      found=1
    fi
  done
done
if ((found)); then
  echo "check_secrets: FAILED: the server wrote secrets into its logs" >&2
  exit 1
fi
echo "check_secrets: ${#values[@]} secret values, none in $*"
