#!/usr/bin/env bash
# HAProxy external check of one cm-server: HAProxy calls it with
#   <proxy address> <proxy port> <server address> <server port>
# and takes the server out while it fails. It runs the readiness probe against that server.
exec "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/cm-ready.sh" "http://$3:$4"
