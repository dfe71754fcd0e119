#!/usr/bin/env bash
# The soak run: mixed load (sign-ins and sign-outs, distance and attendance-time checks,
# clock-ins and clock-outs with and without selfies, GraphQL over WebSocket) against one
# server for a while, with the database stopped and started again in the middle, then
# every answer is matched with the rows and photo files. Not part of CTest.
#
#   tests/faults/soak.sh [DURATION_S] [-- extra faults_soak options]
#
# DURATION_S defaults to 600. The restart comes at half the duration, with the database
# down for 10 s (options --restart-at S, 0 for none; --outage S; --think-ms MS, the most
# each worker pauses between requests, default 4).
# BUILD_DIR (default build-faults) must hold the built targets server and faults_soak:
#   cmake -S . -B build-faults -G Ninja && ninja -C build-faults server faults_soak
# The database is a private MariaDB on a free port under a scratch directory, removed
# afterwards (KEEP=1 keeps it). Prints the figures; exit status 0 means nothing was lost,
# doubled or unexplained and the server stayed up and recovered.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
duration="${1:-600}"
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
build="${BUILD_DIR:-$root/build-faults}"
bin="$build/tests/faults_soak"
[ -x "$bin" ] || { echo "soak: $bin not built (ninja -C $build server faults_soak)" >&2; exit 2; }
dir="$(mktemp -d /tmp/att-soak-db-XXXXXX)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
cleanup() {
  "$root/scripts/mariadb-private" stop "$dir" || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$dir"
}
trap cleanup EXIT
"$bin" --db-dir "$dir" --db-port "$port" --duration "$duration" "$@"
