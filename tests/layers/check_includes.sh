#!/bin/bash
# Checks that every #include of the tree points down the layers (docs/architecture.md):
#   lib/graphql/text  includes nothing of the tree but itself
#   lib/graphql    only lib/graphql
#   pkg            nothing from graph/ or internal/
#   internal/staff and internal/transabsensi
#                  never each other, never graph/ except graph/model
# (tests beside the code may also include tests/support/, except the engine's).
# The build enforces the same through each target's include directories; this check names
# the offending line, and also covers the tests that live beside the code.
#
#   check_includes.sh ROOT        exit 1 and list the includes that break a rule
#   check_includes.sh --self-test plants one breach per rule in a scratch tree and fails
#                                 unless every one is reported
set -u

check() {
  local root=$1 bad=0
  # rule: folder, then an extended regular expression of include paths it may not name
  local rules=(
    "lib/graphql/text|^(?!lib/graphql/text/)"
    "lib/graphql|^(?!lib/graphql/)"
    "pkg|^(graph/|internal/|server/|graphqls/|tests/(?!support/))"
    "internal/staff|^(internal/transabsensi/|graph/(?!model/)|server/|tests/(?!support/))"
    "internal/transabsensi|^(internal/staff/|graph/(?!model/)|server/|tests/(?!support/))"
  )
  local rule folder pattern
  for rule in "${rules[@]}"; do
    folder=${rule%%|*}
    pattern=${rule#*|}
    [[ -d $root/$folder ]] || continue
    while IFS= read -r hit; do
      # hit: file:line:#include "path"
      local path=${hit#*\"}
      path=${path%%\"*}
      if grep -qP "$pattern" <<<"$path"; then
        echo "layering: ${hit#"$root"/} (a file in $folder/ may not include $path)"
        bad=1
      fi
    done < <(grep -rn --include='*.h' --include='*.cpp' --include='*.inc' '^#include "' "$root/$folder")
  done
  return $bad
}

if [[ ${1:-} == --self-test ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/attendance-layers-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  plant() { mkdir -p "$scratch/$(dirname "$1")"; printf '#include "%s"\n' "$2" >"$scratch/$1"; }
  plant lib/graphql/text/a.cpp pkg/log/log.h
  plant lib/graphql/b.cpp pkg/log/log.h
  plant pkg/c/c.cpp graph/model/models_gen.h
  plant pkg/d/d.h internal/staff/staff.h
  plant internal/staff/e.cpp internal/transabsensi/base64.h
  plant internal/transabsensi/f.cpp graph/endpoint/endpoint.h
  plant internal/staff/g.cpp graph/model/models_gen.h       # allowed
  plant lib/graphql/h.cpp lib/graphql/text/utf8.h           # allowed
  out=$(check "$scratch")
  want=7  # the file in lib/graphql/text breaks its own rule and the engine's
  got=$(grep -c '^layering:' <<<"$out")
  if [[ $got != "$want" ]] || grep -q 'g.cpp\|h.cpp' <<<"$out"; then
    echo "self-test: expected $want breaches (and none for g.cpp, h.cpp), got:"
    echo "$out"
    exit 1
  fi
  echo "self-test: every planted breach reported"
  exit 0
fi

root=${1:?usage: check_includes.sh ROOT | --self-test}
if check "$root"; then
  echo "layering: every include points down"
else
  exit 1
fi
