#!/usr/bin/env bash
# The include check on small source trees: each include it must refuse, each it must let
# pass, and a listed include that has gone.
#
#   check_includes_test.sh path/to/check_includes.sh
set -uo pipefail
check=${1:?usage: check_includes_test.sh check_includes.sh}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# case NAME EXPECTED_STATUS FILE INCLUDE [LISTED]
case_() {
  local name=$1 want=$2 file=$3 include=$4 listed=${5:-}
  rm -rf "$tmp/src" && mkdir -p "$tmp/src/${file%/*}"
  printf '#include "%s"\n' "$include" >"$tmp/src/$file"
  printf '# listed\n%s\n' "$listed" >"$tmp/list.txt"
  bash "$check" "$tmp/src" "$tmp/list.txt" >"$tmp/out" 2>&1
  local got=$?
  if [[ $got != "$want" ]]; then
    echo "FAIL: $name: status $got, expected $want"
    sed 's/^/    /' "$tmp/out"
    failures=$((failures + 1))
  fi
}

case_ "own folder" 0 link/a.cpp link/b.h
case_ "a lower layer" 0 driver/a.cpp link/b.h
case_ "the exported header" 0 core/a.cpp mvdevicehandler.h
case_ "a folder of the same layer" 0 operations/a.cpp config/b.h
case_ "core includes everything" 0 core/a.cpp operations/b.h
case_ "a higher layer" 1 link/a.cpp driver/b.h
case_ "platform includes the link" 1 platform/a.h link/b.h
case_ "core from a subsystem" 1 operations/a.cpp core/b.h
case_ "core from a subsystem, listed" 0 operations/a.cpp core/b.h "operations/a.cpp core/b.h"
case_ "listed but gone" 1 operations/a.cpp config/b.h "operations/a.cpp core/b.h"

if ((failures > 0)); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases passed"
