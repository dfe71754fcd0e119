#!/usr/bin/env bash
# Checks the README's two commands the way a new machine meets them: a fresh Debian 12 made
# with debootstrap (minbase, the smallest system apt can run in), git installed there, this
# repository's HEAD cloned into it, and then, as root and without a terminal (as a CI job
# runs them):
#
#   1. the run command, `scripts/run`: started, and stopped once /query answers
#      `{__typename}`;
#   2. the test command, `scripts/test`, to its end.
#
# The test command's count line ("scripts/test: N tests in the normal suite, M under
# ASan") is compared with a full machine's: taken from FULL_COUNT, or else from the same
# command run here, in a fresh clone of HEAD. It passes when both commands passed and the
# chroot ran as many tests as the full machine in both suites, none more skipped. Prints
# both counts and the time of each command. Needs root (chroot, mount) and the Debian
# archive and npm registry (the commands install what they need); not part of scripts/test.
#
#   tests/readme/check_fresh_machine.sh
#
#   FULL_COUNT   the full machine's count line (all of it, or what follows "scripts/test: ")
#   CPUS=N       run the commands on the first N processors only (taskset), so that their
#                builds and tests (sized by nproc) take N jobs; default: all of them
#   WORK         work directory (default: build-fresh in the repository); the debootstrap
#                image is cached there as rootfs.tar
#   RUN_TIMEOUT  seconds the run command gets to answer (default 3600: it installs the
#                packages and builds the server first)
#   ONLY=run     the run command only (no counts compared): a quick look at the setup
#   KEEP=1       leave the chroot in place afterwards for a look
#
# What the chroot gets from this machine, as a real one has it from its installer:
# /etc/resolv.conf, an /etc/hosts naming localhost and this host name, and the certificate
# authorities this machine adds to Debian's (/usr/local/share/ca-certificates, e.g. an
# HTTPS proxy's), which Debian's ca-certificates picks up once the commands install it.
# Mounted inside: /proc, /sys, /dev (with /dev/pts) and a private /dev/shm; all unmounted
# on exit. Processes left running inside the chroot on exit (started by this check) are
# stopped.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
REPO=$PWD
# Both machines test this commit, even when the repository moves on meanwhile.
COMMIT=$(git rev-parse HEAD)

[ "$(id -u)" -eq 0 ] || { echo "check_fresh_machine.sh: needs root (chroot, mount)" >&2; exit 2; }
WORK=${WORK:-$REPO/build-fresh}
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd -P)
ROOT=$WORK/root
CLONE_IN_ROOT=/root/attendance
TASKSET=()
if [ -n "${CPUS:-}" ]; then
  [[ "$CPUS" =~ ^[1-9][0-9]*$ ]] || { echo "CPUS must be a positive number" >&2; exit 2; }
  TASKSET=(taskset -c "0-$((CPUS - 1))")
fi

MOUNTS=(proc sys dev dev/pts dev/shm)
unmount_all() {
  local i m
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    m=$ROOT/${MOUNTS[i]}
    if mountpoint -q "$m" 2>/dev/null; then umount -R "$m" || umount -R -l "$m"; fi
  done
}
# The pids of processes whose root directory is the chroot: only this check starts any.
chroot_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOT" ] && echo "${p#/proc/}"
  done
  return 0
}
RUN_PID=
HOST_CLONE=
cleanup() {
  set +e
  [ -z "$RUN_PID" ] || stop_run
  if [ -d "$ROOT$CLONE_IN_ROOT" ]; then
    local d
    for d in .dev/mariadb build/testdb build-asan/testdb build-tsan/testdb; do
      [ -d "$ROOT$CLONE_IN_ROOT/$d" ] && in_root "$CLONE_IN_ROOT/scripts/mariadb-private" stop "$CLONE_IN_ROOT/$d" >/dev/null 2>&1
    done
  fi
  local pid left
  left=$(chroot_pids)
  for pid in $left; do kill -TERM "$pid" 2>/dev/null; done
  [ -z "$left" ] || sleep 2
  for pid in $(chroot_pids); do kill -KILL "$pid" 2>/dev/null; done
  if [ -n "$HOST_CLONE" ] && [ -d "$HOST_CLONE" ]; then
    for d in build/testdb build-asan/testdb; do
      [ -d "$HOST_CLONE/$d" ] && "$HOST_CLONE/scripts/mariadb-private" stop "$HOST_CLONE/$d" >/dev/null 2>&1
    done
    [ "${KEEP:-0}" = 1 ] || rm -rf "$HOST_CLONE"
  fi
  unmount_all
  if [ "${KEEP:-0}" = 1 ]; then
    echo "kept $ROOT (mounts removed)"
  elif [ -d "$ROOT" ]; then
    rm -rf --one-file-system "$ROOT"
  fi
}
trap cleanup EXIT

in_root() {
  "${TASKSET[@]}" chroot "$ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" </dev/null
}

# --- a fresh Debian 12 ------------------------------------------------------------------
need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v ss >/dev/null || need+=(iproute2)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
MIRROR=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
MIRROR=${MIRROR:-http://deb.debian.org/debian}
if [ ! -f "$WORK/rootfs.tar" ]; then
  echo "debootstrap bookworm from $MIRROR (cached afterwards)"
  rm -rf --one-file-system "$WORK/bootstrap"
  debootstrap --variant=minbase bookworm "$WORK/bootstrap" "$MIRROR" \
    >"$WORK/debootstrap.log" 2>&1 || { tail -n 20 "$WORK/debootstrap.log" >&2; exit 1; }
  tar -C "$WORK/bootstrap" -cf "$WORK/rootfs.tar.part" .
  mv "$WORK/rootfs.tar.part" "$WORK/rootfs.tar"
  rm -rf --one-file-system "$WORK/bootstrap"
fi
if [ -d "$ROOT" ]; then
  unmount_all
  rm -rf --one-file-system "$ROOT"
fi
mkdir -p "$ROOT"
tar -C "$ROOT" -xf "$WORK/rootfs.tar"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
  "$(hostname)" >"$ROOT/etc/hosts"
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  mkdir -p "$ROOT/usr/local/share/ca-certificates"
  cp -r /usr/local/share/ca-certificates/. "$ROOT/usr/local/share/ca-certificates/"
fi
mount -t proc proc "$ROOT/proc"
mount -t sysfs sysfs "$ROOT/sys" 2>/dev/null || mount --rbind /sys "$ROOT/sys"
mount --bind /dev "$ROOT/dev"
mount --bind /dev/pts "$ROOT/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$ROOT/dev/shm"

echo "installing git in the chroot"
if ! { in_root apt-get update -qq &&
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git
} >"$WORK/git-install.log" 2>&1; then
  tail -n 20 "$WORK/git-install.log" >&2
  exit 1
fi
git -C "$REPO" bundle create "$ROOT/root/attendance.bundle" "$COMMIT" HEAD >/dev/null 2>&1
in_root git -c advice.detachedHead=false clone -q /root/attendance.bundle "$CLONE_IN_ROOT"
rm -f "$ROOT/root/attendance.bundle"
in_root git -C "$CLONE_IN_ROOT" -c advice.detachedHead=false checkout -q "$COMMIT"
echo "cloned ${COMMIT:0:7} into the chroot's $CLONE_IN_ROOT"

# --- 1. the run command -------------------------------------------------------------------
# Away from the usual first choices (8080, 18080), which other runs on this machine take.
PORT=$(free_port $((20000 + RANDOM % 10000)))
stop_run() {
  kill -TERM -- "-$RUN_PID" 2>/dev/null || true
  wait "$RUN_PID" 2>/dev/null || true
  RUN_PID=
  # The development database runs on by design (a second run reuses it); stopped here.
  in_root "$CLONE_IN_ROOT/scripts/mariadb-private" stop "$CLONE_IN_ROOT/.dev/mariadb" >/dev/null 2>&1 || true
}
# Whether the process listening on PORT runs in the chroot: the port was free when chosen,
# but the run builds for minutes first, and anything on this machine may take it meanwhile.
ours_listening() {
  local pid
  pid=$(ss -Hltnp "( sport = :$PORT )" 2>/dev/null | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -n 1)
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$ROOT" ]
}
answer() {
  curl -s --max-time 5 -X POST -H 'Content-Type: application/json' \
    --data '{"query":"{__typename}"}' "http://127.0.0.1:$PORT/query" 2>/dev/null || true
}
echo "run command: scripts/run (PORT=$PORT), log $WORK/run.log"
run_start=$SECONDS
# A session of its own (setsid), so that stopping it reaches the server scripts/run execs.
setsid "${TASKSET[@]}" chroot "$ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin PORT="$PORT" \
  bash -c "cd $CLONE_IN_ROOT && exec scripts/run" </dev/null >"$WORK/run.log" 2>&1 &
RUN_PID=$!
run_ok=0
while [ $((SECONDS - run_start)) -lt "${RUN_TIMEOUT:-3600}" ]; do
  if ours_listening && [ "$(answer)" = '{"data":{"__typename":"Query"}}' ]; then run_ok=1; break; fi
  kill -0 "$RUN_PID" 2>/dev/null || break
  sleep 1
done
run_time=$((SECONDS - run_start))
stop_run
if [ "$run_ok" = 1 ]; then
  echo "run command: /query answered {__typename} after ${run_time} s"
else
  echo "run command: FAILED (no answer after ${run_time} s); the end of its output:"
  tail -n 30 "$WORK/run.log"
fi

if [ "${ONLY:-}" = run ]; then
  [ "$run_ok" = 1 ]
  exit
fi

# --- 2. the test command ------------------------------------------------------------------
# Prints what follows "scripts/test: " in the count line of log $1.
count_of() { sed -n 's/^scripts\/test: //p' "$1" | tail -n 1; }
echo "test command: scripts/test, log $WORK/test.log"
test_start=$SECONDS
test_status=0
in_root bash -c "cd $CLONE_IN_ROOT && exec scripts/test" >"$WORK/test.log" 2>&1 || test_status=$?
test_time=$((SECONDS - test_start))
chroot_count=$(count_of "$WORK/test.log")
echo "test command: exit status $test_status after ${test_time} s; last line: $(tail -n 1 "$WORK/test.log")"

# --- the full machine's count ---------------------------------------------------------------
full_count=${FULL_COUNT:-}
full_count=${full_count#scripts/test: }
full_note="given in FULL_COUNT"
if [ -z "$full_count" ]; then
  HOST_CLONE=$WORK/host-clone
  rm -rf "$HOST_CLONE"
  git clone -q "$REPO" "$HOST_CLONE"
  git -C "$HOST_CLONE" -c advice.detachedHead=false checkout -q "$COMMIT"
  echo "test command here (the full machine's count), log $WORK/host-test.log"
  host_start=$SECONDS
  host_status=0
  (cd "$HOST_CLONE" && exec "${TASKSET[@]}" scripts/test) </dev/null >"$WORK/host-test.log" 2>&1 ||
    host_status=$?
  host_time=$((SECONDS - host_start))
  full_count=$(count_of "$WORK/host-test.log")
  full_note="scripts/test here: exit status $host_status after ${host_time} s"
fi

# Splits a count line into "normal normal-skipped sanitized sanitized-skipped".
split_count() {
  local re='^([0-9]+) tests( \(([0-9]+) skipped\))? in the normal suite(, ([0-9]+)( tests)?( \(([0-9]+) skipped\))? under [A-Za-z]+)?$'
  [[ "$1" =~ $re ]] || return 1
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[3]:-0} ${BASH_REMATCH[5]:--} ${BASH_REMATCH[8]:-0}"
}
counts_ok=0
if c=$(split_count "$chroot_count") && f=$(split_count "$full_count"); then
  read -r cn cns ca cas <<<"$c"
  read -r fn fns fa fas <<<"$f"
  [ "$cn" = "$fn" ] && [ "$ca" = "$fa" ] && [ "$cns" -le "$fns" ] && [ "$cas" -le "$fas" ] &&
    counts_ok=1
fi

echo
echo "run command in the chroot:   $([ "$run_ok" = 1 ] && echo passed || echo FAILED), ${run_time} s until /query answered"
echo "test command in the chroot:  $([ "$test_status" = 0 ] && echo passed || echo "FAILED (exit status $test_status)"), ${test_time} s"
echo "count in the chroot:         ${chroot_count:-none printed}"
echo "count on the full machine:   ${full_count:-none printed} ($full_note)"
echo "counts match:                $([ "$counts_ok" = 1 ] && echo yes || echo NO)"
[ "$run_ok" = 1 ] && [ "$test_status" = 0 ] && [ "$counts_ok" = 1 ]
