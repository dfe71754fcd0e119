#!/usr/bin/env bash
# Runs the README's "First requests" lines, exactly as they stand there, in a shell whose
# working directory is a checkout where `scripts/run` serves, and checks what each printed.
#
#   tests/readme/first_requests.sh CHECKOUT [PORT]
#
# PORT (default 8080) replaces the README's port, for a server started on another one.
# Prints one "ok"/"FAIL" line per check and exits non-zero when any failed.
set -euo pipefail
README="$(dirname "$0")/../../README.md"
CHECKOUT=${1:?usage: first_requests.sh CHECKOUT [PORT]}
PORT=${2:-8080}

# The indented block between the section's heading and the first line that is not part of it.
lines=$(awk '
  /^## First requests/ { in_section = 1; next }
  in_section && /^## / { exit }
  in_section && /^Worth knowing/ { exit }
  in_section && /^    / { sub(/^    /, ""); print; next }
  in_section && /^$/ { print }
' "$README")
[ -n "$lines" ] || { echo "FAIL  no First requests block in README.md"; exit 1; }
lines=${lines//localhost:8080/localhost:$PORT}

out=$(cd "$CHECKOUT" && bash -c "$lines" 2>&1) || { echo "FAIL  the lines exited non-zero:"; echo "$out"; exit 1; }
echo "$out" | sed 's/^/      /'

failed=0
expect() {  # expect NAME PATTERN
  if grep -qE -- "$2" <<<"$out"; then echo "ok    first requests: $1"
  else echo "FAIL  first requests: $1 (no match for $2)"; failed=1; fi
}
expect "login answers a token" '"loginAttendance":\{"staff_id":"DEMO-S01".*"token":"eyJ'
expect "distance check asks for a selfie" '"selfie":"TRUE"'
expect "clock-in with a selfie" '"mutationClockInAttendance":\{"status":"OK","message":"Proses Absensi Masuk Berhasil"\}'
expect "today's times show the clock-in" '"message":"Sudah Ada Absen","jam_clock_in":"[0-9]{2}:[0-9]{2}".*"is_absen_clock_in":"TRUE"'
expect "the stored photo is served" '^200 image/jpeg 4 bytes$'
exit $failed
