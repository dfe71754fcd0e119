#!/usr/bin/env bash
# Checks the README's run command the way a newcomer meets it: a fresh clone of this
# repository's HEAD, `scripts/run` in it, and requests to the server it started:
# `{ __typename }` and the full introspection query by POST and by GET, and an
# unimplemented staff query, which answers "internal system error" with its path, and the
# README's "First requests" as they stand there (tests/readme/first_requests.sh). Then the
# runs that follow: the second reuses the configuration and the development database still
# running from the first (the same mariadbd); the third finds the saved database port held
# by another process, moves to a free one and updates config.yaml, keeping the data; a
# fourth, asking for that held port with DEV_DB_PORT, stops with one line saying so. Not
# part of CTest (it builds a release tree of its own).
#
#   tests/readme/check_run_command.sh [--user NAME]
#
# --user runs every run as that ordinary user (created when missing; needs root) through a
# login shell (runuser -l), so with that user's own PATH and environment, as after a log-in.
# The packages are installed first, as root (scripts/install-deps), since the user may have
# no sudo. Everything it starts (the server, the development MariaDB, the process that
# holds a port) is stopped by its pid and the clone is removed afterwards (KEEP=1 keeps
# it). Exit status 0 when every check passed.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
REPO=$PWD

RUN_USER=
if [ "${1:-}" = --user ]; then
  RUN_USER=${2:?--user needs a name}
  [ "$(id -u)" -eq 0 ] || { echo "--user needs root" >&2; exit 2; }
  id "$RUN_USER" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$RUN_USER"
  scripts/install-deps
fi

# as_user COMMAND-LINE: runs a shell command line as the user, in a login shell (or, without
# --user, in bash as the caller).
as_user() {
  if [ -n "$RUN_USER" ]; then runuser -l "$RUN_USER" -c "$1"
  else bash -c "$1"; fi
}
# The command line of scripts/run in the clone with the environment assignments given.
run_line() {
  printf 'cd %q && exec env' "$CLONE"
  [ $# -eq 0 ] || printf ' %q' "$@"
  printf ' scripts/run'
}

W=$(mktemp -d /tmp/att-readme-check.XXXXXX)
[ -z "$RUN_USER" ] || chown "$RUN_USER" "$W"
CLONE=$W/clone
SERVER_PID=
HOLDER_PID=
cleanup() {
  [ -z "$SERVER_PID" ] || stop_run
  [ -z "$HOLDER_PID" ] || { kill "$HOLDER_PID" 2>/dev/null; wait "$HOLDER_PID" 2>/dev/null; }
  if [ -d "$CLONE/.dev/mariadb" ]; then
    as_user "$(printf '%q ' "$CLONE/scripts/mariadb-private" stop "$CLONE/.dev/mariadb")" \
      >/dev/null 2>&1 || true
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
# Away from the usual first choices (18080, 33306), which other runs on this machine take.
PORT=$(free_port $((20000 + RANDOM % 10000)))
DB_PORT=$(free_port $((30000 + RANDOM % 2000)))

# The pids below $1: children, grandchildren and so on.
descendants() {
  local p
  for p in $(pgrep -P "$1"); do
    echo "$p"
    descendants "$p"
  done
}
# The pid listening on 127.0.0.1:$1, or nothing.
listener() { ss -Hltnp "( sport = :$1 )" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1; }
# Whether the server listening on PORT is the one this run started (the port was free
# when chosen, but the build takes minutes, and anything may take it meanwhile).
ours_listening() {
  local pid
  pid=$(listener "$PORT")
  [ -n "$pid" ] && { [ "$pid" = "$SERVER_PID" ] || descendants "$SERVER_PID" | grep -qx "$pid"; }
}

# Starts scripts/run in the clone and waits until its server listens on PORT and /query
# answers; its output goes to $1, the environment assignments for scripts/run follow.
start_run() {
  local log=$1
  shift
  if [ -n "$RUN_USER" ]; then
    setsid runuser -l "$RUN_USER" -c "$(run_line "$@")" </dev/null >"$log" 2>&1 &
  else
    setsid bash -c "$(run_line "$@")" </dev/null >"$log" 2>&1 &
  fi
  SERVER_PID=$!
  local deadline=$((SECONDS + 900))
  until ours_listening && curl -sf -o /dev/null -X POST -H 'Content-Type: application/json' \
      --data '{"query":"{ __typename }"}' "http://127.0.0.1:$PORT/query"; do
    if ! kill -0 "$SERVER_PID" 2>/dev/null || [ $SECONDS -gt $deadline ]; then
      local other
      other=$(listener "$PORT")
      [ -z "$other" ] || ours_listening || echo "port $PORT is held by another process (pid $other)"
      echo "scripts/run did not bring the server up; its output:"; cat "$log"; return 1
    fi
    sleep 0.5
  done
}
# Stops the server with SIGTERM (as Ctrl-C would), then whatever of the run is left.
# runuser -l -c gives its command a session of its own, so the run is found by parentage.
stop_run() {
  local pids pid
  pids="$SERVER_PID $(descendants "$SERVER_PID")"
  pid=$(listener "$PORT")
  if [ -n "$pid" ] && ours_listening; then
    kill -TERM "$pid" 2>/dev/null
  else
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null
  fi
  for _ in $(seq 1 150); do
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
  wait "$SERVER_PID" 2>/dev/null
  SERVER_PID=
}

post() { curl -s -X POST -H 'Content-Type: application/json' --data-binary "$1" "http://127.0.0.1:$PORT/query"; }
get() { curl -s -G --data-urlencode "query=$1" "http://127.0.0.1:$PORT/query"; }
json_query() { python3 -c 'import json,sys; print(json.dumps({"query": sys.stdin.read()}))'; }

# From here on a failed condition is counted by check, not fatal.
set +e
echo "first run (user: ${RUN_USER:-$(id -un)}, port $PORT, PATH $(as_user 'echo "$PATH"'))"
start_run "$W/run1.log" PORT="$PORT" DEV_DB_PORT="$DB_PORT" || exit 1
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

# The README's "First requests", as written there, on the fresh demo data (they sign in
# DEMO-S01 with an empty sign-in id, so the checks below use another staff member).
first_status=0
"$CLONE/tests/readme/first_requests.sh" "$CLONE" "$PORT" > "$W/first.log" 2>&1 || first_status=$?
sed -n 's/^\(ok\|FAIL\)  /      /p' "$W/first.log"
[ "$first_status" -eq 0 ] || cat "$W/first.log"
check "README first requests work as written" $first_status

# A sign-in of a demo staff member: the database was loaded and the key file generated.
# Prints the token handed out, or nothing.
sign_in() {
  post '{"query":"mutation { loginAttendance(email: \"bagus.w@sinarmentari.example\", id_google_sign_in: \"g-1\") { is_login token } }"}' |
    python3 -c 'import json,sys; s=json.load(sys.stdin)["data"]["loginAttendance"]; print(s["token"] if s["is_login"] == "Y" and s["token"] else "")' 2>/dev/null || true
}
TOKEN1=$(sign_in)
[ -n "$TOKEN1" ]; check "demo staff member signs in" $?
stop_run

# The pid of the development database's mariadbd, or nothing.
db_pid() {
  as_user "$(printf '%q ' "$CLONE/scripts/mariadb-private" status "$CLONE/.dev/mariadb")" 2>/dev/null |
    sed -n 's/^running pid \([0-9]*\) .*/\1/p'
}
config_port() { sed -n 's/^DBport: *\([0-9]*\) *$/\1/p' "$CLONE/config.yaml"; }
DB_PID1=$(db_pid)
[ -n "$DB_PID1" ]; check "the development database runs on after the server stopped" $?

echo "second run (no DEV_DB_PORT: the saved port)"
start_run "$W/run2.log" PORT="$PORT" || exit 1
! grep -q "wrote config.yaml" "$W/run2.log"; check "second run keeps config.yaml" $?
[ "$(post '{"query":"{ __typename }"}')" = '{"data":{"__typename":"Query"}}' ]
check "second run answers" $?
# Signed in already, the stored token comes back: the database was kept.
[ -n "$TOKEN1" ] && [ "$(sign_in)" = "$TOKEN1" ]
check "second run reuses the database (the stored token comes back)" $?
[ -n "$DB_PID1" ] && [ "$(db_pid)" = "$DB_PID1" ]
check "second run uses the development database still running (same mariadbd)" $?
! grep -q "in use" "$W/run2.log"; check "second run does not take its own database for another process" $?
stop_run

echo "third run (the saved database port $DB_PORT held by another process)"
as_user "$(printf '%q ' "$CLONE/scripts/mariadb-private" stop "$CLONE/.dev/mariadb")"
python3 -c '
import socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
time.sleep(3600)' "$DB_PORT" &
HOLDER_PID=$!
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$DB_PORT") 2>/dev/null && break; sleep 0.1; done
start_run "$W/run3.log" PORT="$PORT" || exit 1
moved=$(sed -n "s/^development database: port $DB_PORT is in use by another process; using port \([0-9]*\) instead$/\1/p" "$W/run3.log")
[ -n "$moved" ] && [ "$moved" != "$DB_PORT" ]
check "third run says the saved port is taken and which one it uses instead" $?
[ -n "$moved" ] && [ "$(config_port)" = "$moved" ] && [ "$(cat "$CLONE/.dev/db.port")" = "$moved" ] &&
  grep -q "^config.yaml: DBport changed from $DB_PORT to $moved$" "$W/run3.log"
check "third run moves config.yaml's DBport and .dev/db.port along (and says so)" $?
[ -n "$TOKEN1" ] && [ "$(sign_in)" = "$TOKEN1" ]
check "third run keeps the data (the stored token comes back)" $?
stop_run

echo "fourth run (DEV_DB_PORT=$DB_PORT, held by another process)"
DB_PID3=$(db_pid)
as_user "$(run_line PORT="$PORT" DEV_DB_PORT="$DB_PORT")" </dev/null >"$W/run4.out" 2>"$W/run4.err"
run4_status=$?
[ "$run4_status" -ne 0 ] && [ "$(wc -l <"$W/run4.err")" -eq 1 ] &&
  grep -q "^scripts/run: port $DB_PORT (DEV_DB_PORT) is in use by another process: set DEV_DB_PORT to a free port" "$W/run4.err"
run4_ok=$?
check "fourth run stops with one line naming the port and DEV_DB_PORT" $run4_ok
[ "$run4_ok" -eq 0 ] || { echo "      its output (exit status $run4_status):"; sed 's/^/      /' "$W/run4.out" "$W/run4.err"; }
[ -n "$DB_PID3" ] && [ "$(db_pid)" = "$DB_PID3" ] && [ "$(config_port)" = "$moved" ]
check "fourth run leaves the running database and config.yaml as they were" $?

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
