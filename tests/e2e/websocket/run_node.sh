#!/bin/sh
# Usage: run_node.sh NODE SCRIPT ARGS...
# Installs this folder's npm packages on first use (the npm registry must be reachable
# then; afterwards everything runs offline), then runs SCRIPT with NODE.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
node=$1
shift
if [ ! -f "$here/node_modules/ws/package.json" ] ||
   [ ! -f "$here/node_modules/graphql-ws/package.json" ] ||
   [ ! -f "$here/node_modules/subscriptions-transport-ws/package.json" ]; then
  # Parallel tests may get here at once: one installs, the others wait for it.
  exec 9>"$here/.npm-install.lock"
  flock 9
  if [ ! -f "$here/node_modules/subscriptions-transport-ws/package.json" ]; then
    (cd "$here" && npm ci --no-audit --no-fund --silent)
  fi
  flock -u 9
fi
exec "$node" "$@"
