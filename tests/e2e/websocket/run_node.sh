#!/bin/sh
# Usage: run_node.sh NODE SCRIPT ARGS...
# Installs this folder's npm packages on first use (the npm registry must be reachable
# then; afterwards everything runs offline), then runs SCRIPT with NODE (a path, or a name
# looked up on PATH). Fails, naming the tool, when NODE or (for that first install) npm is
# not found.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
node=$1
shift
need() {
  command -v "$1" >/dev/null 2>&1 ||
    { echo "run_node.sh: $1 not found on PATH: run scripts/install-deps" >&2; exit 1; }
}
need "$node"
# Installed: every package is there, from the current package-lock.json (npm writes
# node_modules/.package-lock.json at each install, so a changed lock file reinstalls).
installed() {
  for p in ws graphql-ws subscriptions-transport-ws; do
    [ -f "$here/node_modules/$p/package.json" ] || return 1
  done
  [ -f "$here/node_modules/.package-lock.json" ] &&
    [ -z "$(find "$here/package-lock.json" -newer "$here/node_modules/.package-lock.json")" ]
}
if ! installed; then
  # Parallel tests may get here at once: one installs, the others wait for it.
  exec 9>"$here/.npm-install.lock"
  flock 9
  if ! installed; then
    need npm
    (cd "$here" && npm ci --no-audit --no-fund --silent)
  fi
  flock -u 9
fi
exec "$node" "$@"
