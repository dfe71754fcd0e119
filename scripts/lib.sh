# Shared helpers for the project's scripts. Source it; apart from PATH (below) it changes
# nothing by itself.

# Debian installs daemons such as mariadbd in /usr/sbin, which an ordinary user's login
# PATH leaves out. The scripts and every test they start find them there all the same;
# appended, so that the caller's own choices still come first.
for _att_dir in /usr/local/sbin /usr/sbin /sbin; do
  case ":$PATH:" in *":$_att_dir:"*) ;; *) PATH=$PATH:$_att_dir ;; esac
done
unset _att_dir
export PATH

# Prints a TCP port on 127.0.0.1 that no socket uses, starting near $1.
free_port() {
  local port=${1:-33100}
  # Taken: something listens there, or (ss, where installed) any socket has it as its
  # local port, such as an outgoing connection's, which stops a bind without SO_REUSEADDR.
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null ||
    { command -v ss >/dev/null 2>&1 && [ -n "$(ss -Htan "( sport = :$port )" 2>/dev/null)" ]; }; do
    port=$((port + 1))
  done
  echo "$port"
}

# Configures and builds the tree in $1 with build type $2; the targets to build follow
# (all when none are named).
build_tree() {
  local dir=$1 type=$2
  shift 2
  local gen=() targets=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" "${gen[@]}" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  fi
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

# An attendance day runs from 01:00 to 23:00 of the database's clock, so whatever clocks
# in and then reads the day fails near midnight. This exports a TZ in which it is about
# noon now, for the processes started after it, and sets NOON_UTC_OFFSET to the same
# offset in the form MariaDB's time_zone takes ("+07:00").
use_noon_tz() {
  local offset
  offset=$((12 - 10#$(date -u +%H)))
  TZ=$(printf '<%+03d>%d' "$offset" "$((-offset))")  # "<+07>-7": seven hours east of UTC
  export TZ
  NOON_UTC_OFFSET=$(printf '%+03d:00' "$offset")
}

# Starts a throwaway MariaDB with its data under $1 (emptied first) on a free loopback
# port and exports the TEST_DB_* variables the database tests read. Stop it with
# stop_test_db; callers that may exit early should `trap stop_test_db EXIT`.
start_test_db() {
  TEST_DB_DATADIR_OWNED=$1
  rm -rf "$TEST_DB_DATADIR_OWNED"
  # The database and every test process (they inherit TZ) run where it is about noon.
  use_noon_tz
  local port rc err
  port=$(free_port 33100)
  # A port found free can be taken before mariadbd binds it (parallel runs look for ports
  # at the same time): mariadb-private says so with status 4, and the next one is tried.
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rc=0
    err=$(scripts/mariadb-private start "$TEST_DB_DATADIR_OWNED" "$port" 2>&1 >/dev/null) || rc=$?
    [ "$rc" -eq 4 ] || break
    port=$(free_port $((port + 1)))
  done
  if [ "$rc" -ne 0 ]; then
    printf '%s\n' "$err" >&2
    return "$rc"
  fi
  export TEST_DB_HOST=127.0.0.1 TEST_DB_PORT="$port"
  export TEST_DB_USER=${ATT_DB_USER:-attendance}
  export TEST_DB_PASS=${ATT_DB_PASSWORD:-attendance}
  export TEST_DB_DATADIR="$TEST_DB_DATADIR_OWNED"
}

# Stops the database start_test_db started and removes its data. Safe to call twice.
stop_test_db() {
  [ -n "${TEST_DB_DATADIR_OWNED:-}" ] || return 0
  scripts/mariadb-private stop "$TEST_DB_DATADIR_OWNED" >/dev/null 2>&1 || true
  rm -rf "$TEST_DB_DATADIR_OWNED"
  TEST_DB_DATADIR_OWNED=
}
