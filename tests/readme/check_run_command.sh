#!/usr/bin/env bash
# Checks the README's run command the way a newcomer meets it: a fresh clone of this
# repository's HEAD, `scripts/run` in it (twice: the second run must reuse the database
# and the configuration), and requests to the server it started: `{ __typename }` and the
# full introspection query by POST and by GET, and an unimplemented staff query, which
# answers "internal system error" with its path. Not part of CTest (it builds a release
# tree of its own).
#
#   tests/readme/check_run_command.sh [--user NAME]
#
# --user runs the clone and both runs as that ordinary user (created when missing, needs
# root); the packages must then be installed already, or the user needs sudo.
# Everything it starts (the server, the development MariaDB) is stopped by its pid and the
# clone is removed afterwards (KEEP=1 keeps it). Exit status 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
REPO=$PWD

RUN_USER=
if [ "${1:-}" = --user ]; then
  RUN_USER=${2:?--user needs a name}
  id "$RUN_USER" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$RUN_USER"
fi

as_user() {
  if [ -n "$RUN_USER" ]; then runuser -u "$RUN_USER" -- env HOME="$(getent passwd "$RUN_USER" | cut -d: -f6)" "$@"
  else "$@"; fi
}

W=$(mktemp -d /tmp/att-readme-check.XXXXXX)
[ -z "$RUN_USER" ] || chown "$RUN_USER" "$W"
CLONE=$W/clone
SERVER_PID=
cleanup() {
  [ -z "$SERVER_PID" ] || stop_run
  if [ -d "$CLONE/.dev/mariadb" ]; then
    as_user "$CLONE/scripts/mariadb-private" stop "$CLONE/.dev/mariadb" >/dev/null 2>&1 || true
  fi
  if [ "${KEEP:-0}" = 1 ]; then echo "kept $W"; else rm -rf "$W"; fi
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME STATUS: STATUS is the exit status of the condition (0: passed)
  if [ "$2" -eq 0 ]; then passed=$((passed + 1)); echo "ok    $1"
  else failed=$((failed + 1)); echo "FAIL  $1"; fi
}

# Cloned by the caller (git refuses to serve a repository owned by somebody else), then
# handed to the user.
git clone -q "$REPO" "$CLONE"
[ -z "$RUN_USER" ] || chown -R "$RUN_USER" "$CLONE"
PORT=$(free_port 18080)
DB_PORT=$(free_port 33406)

# Starts scripts/run in the clone and waits until /query answers; its output goes to $1.
start_run() {
  local log=$1
  # A session of its own, so that stopping it reaches the server that scripts/run execs.
  (cd "$CLONE" && exec setsid bash -c "$(declare -f as_user); RUN_USER='$RUN_USER'; as_user env PORT='$PORT' DEV_DB_PORT='$DB_PORT' scripts/run") > "$log" 2>&1 &
  SERVER_PID=$!
  local deadline=$((SECONDS + 900))
  until curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' \
      --data '{"query":"{ __typename }"}' "http://127.0.0.1:$PORT/query"; do
    if ! kill -0 "$SERVER_PID" 2>/dev/null || [ $SECONDS -gt $deadline ]; then
      echo "scripts/run did not bring the server up; its output:"; cat "$log"; return 1
    fi
    sleep 0.5
  done
}
stop_run() {
  kill -TERM -- "-$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  local i
  for i in $(seq 1 100); do
    pgrep -s "$SERVER_PID" >/dev/null || break
    sleep 0.1
  done
  SERVER_PID=
}

post() { curl -s -X POST -H 'Content-Type: application/json' --data-binary "$1" "http://127.0.0.1:$PORT/query"; }
get() { curl -s -G --data-urlencode "query=$1" "http://127.0.0.1:$PORT/query"; }
json_query() { python3 -c 'import json,sys; print(json.dumps({"query": sys.stdin.read()}))'; }

# From here on a failed condition is counted by check, not fatal.
set +e
echo "first run (user: ${RUN_USER:-$(id -un)}, port $PORT)"
start_run "$W/run1.log" || exit 1
grep -q "wrote config.yaml" "$W/run1.log"; check "first run writes config.yaml" $?
grep -q "playground: http://localhost:$PORT/" "$W/run1.log"; check "first run prints the playground address" $?

[ "$(post '{"query":"{ __typename }"}')" = '{"data":{"__typename":"Query"}}' ]
check "POST { __typename }" $?
[ "$(get '{ __typename }')" = '{"data":{"__typename":"Query"}}' ]
check "GET { __typename }" $?

INTROSPECTION=$(cat lib/graphql/language/testdata/introspection.graphql)
check_introspection() {  # reads an answer on stdin
  python3 -c '
import json, sys
d = json.load(sys.stdin)
s = d["data"]["__schema"]
names = {t["name"] for t in s["types"]}
need = {"Query", "Mutation", "Staff", "TransAbsensiResponse", "__Schema", "String"}
sys.exit(0 if "errors" not in d and need <= names and s["queryType"]["name"] == "Query" else 1)'
}
post "$(printf '%s' "$INTROSPECTION" | json_query)" | check_introspection
check "POST full introspection query" $?
get "$INTROSPECTION" | check_introspection
check "GET full introspection query" $?

UNIMPLEMENTED='{ searchStaffByEmail(email: "a@b.c") { name } }'
EXPECTED='{"errors":[{"message":"internal system error","path":["searchStaffByEmail"]}],"data":null}'
[ "$(post "$(printf '%s' "$UNIMPLEMENTED" | json_query)")" = "$EXPECTED" ]
check "POST unimplemented staff query" $?
[ "$(get "$UNIMPLEMENTED")" = "$EXPECTED" ]
check "GET unimplemented staff query" $?

status=$(curl -s -o "$W/page.html" -w '%{http_code}' "http://127.0.0.1:$PORT/")
[ "$status" = 200 ] && grep -q "/query" "$W/page.html"
check "playground page at /" $?

# A sign-in of a demo staff member: the database was loaded and the key file generated.
# Prints the token handed out, or nothing.
sign_in() {
  post '{"query":"mutation { loginAttendance(email: \"ayu.kartika@sinarmentari.example\", id_google_sign_in: \"g-1\") { is_login token } }"}' |
    python3 -c 'import json,sys; s=json.load(sys.stdin)["data"]["loginAttendance"]; print(s["token"] if s["is_login"] == "Y" and s["token"] else "")' 2>/dev/null || true
}
TOKEN1=$(sign_in)
[ -n "$TOKEN1" ]; check "demo staff member signs in" $?
stop_run

echo "second run"
start_run "$W/run2.log" || exit 1
! grep -q "wrote config.yaml" "$W/run2.log"; check "second run keeps config.yaml" $?
[ "$(post '{"query":"{ __typename }"}')" = '{"data":{"__typename":"Query"}}' ]
check "second run answers" $?
# Signed in already, the stored token comes back: the database was kept.
[ -n "$TOKEN1" ] && [ "$(sign_in)" = "$TOKEN1" ]
check "second run reuses the database (the stored token comes back)" $?
stop_run

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
