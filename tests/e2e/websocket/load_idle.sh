#!/usr/bin/env bash
# Idle WebSocket load, run by hand (never by CTest):
#   tests/e2e/websocket/load_idle.sh [BUILD_DIR]      (default: build)
#   CONNS=10000 SECONDS_HELD=30 tests/e2e/websocket/load_idle.sh build-ws
# Starts a private MariaDB and the built server (BUILD_DIR/bin/server) in a scratch
# directory, opens CONNS initialised graphql-ws connections from Node (keep-alives keep
# flowing every 10 s) and holds them for SECONDS_HELD seconds while HTTP queries are
# sent one after another. Prints the query latency before, during and after, and the
# server's resident memory (VmRSS/VmHWM from /proc/PID/status). Exit status 0 when every
# connection stayed open and every query was answered.
# Needs: the server built, node and this folder's npm packages (installed on first use),
# a file-descriptor limit of at least CONNS + some (raised here with ulimit -n).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$root/$build" ;; esac
conns=${CONNS:-10000}
held=${SECONDS_HELD:-30}

# The server and the client each hold one descriptor per connection.
ulimit -n "$(( conns + 4096 ))" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
echo "file-descriptor limit: $(ulimit -n)"

free_port() { python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'; }
work=$(mktemp -d /tmp/att-ws-load.XXXXXX)
dbport=$(free_port)
"$root/scripts/mariadb-private" start "$work/db" "$dbport"
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  "$root/scripts/mariadb-private" stop "$work/db" || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/server"
cat > "$work/server/config.yaml" <<YAML
DBuser: ${ATT_DB_USER:-attendance}
DBpass: "${ATT_DB_PASSWORD:-attendance}"
DBhost: 127.0.0.1
DBport: $dbport
DBname: mysql
YAML
port=$(free_port)
(cd "$work/server" && PORT=$port exec "$build/bin/server" 2> "$work/server/stderr.log") &
server_pid=$!
for _ in $(seq 100); do
  grep -q "GraphQL playground" "$work/server/stderr.log" 2>/dev/null && break
  sleep 0.1
done
grep -q "GraphQL playground" "$work/server/stderr.log" || { cat "$work/server/stderr.log"; exit 1; }

status=0
sh "$here/run_node.sh" node "$here/load_idle.js" "$port" "$server_pid" "$conns" "$held" || status=$?
echo "server log lines: $(wc -l < "$work/server/stderr.log")"
exit $status
