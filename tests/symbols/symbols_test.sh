#!/usr/bin/env bash
# The symbol check on the fixture library (symbols_fixture.cpp): it fails, and it names
# exactly the fixture's own global names, none of those in namespace mvdh, of the exported
# interface or of the standard library.
set -euo pipefail
check=$1
fixture=$2
expected=$(LC_ALL=C sort <<'NAMES'
CheckValue(char const*)
InlineClash()
InlineClash()::n
Sink::~Sink()
Table::nCount
UseInline()
g_Clash
typeinfo for Sink
typeinfo name for Sink
vtable for Sink
NAMES
)
rc=0
out=$(bash "$check" "$fixture" 2>&1 >/dev/null) || rc=$?
if [[ $rc -ne 1 ]]; then
  echo "FAILED: the check gave $rc, not 1, on the fixture:"
  echo "$out"
  exit 1
fi
# After the first line, one "TYPE NAME" line per symbol.
listed=$(tail -n +2 <<<"$out" | cut -d' ' -f2- | LC_ALL=C sort -u)
if [[ $listed != "$expected" ]]; then
  echo "FAILED: the check named other symbols than the fixture's global names (< expected, > named):"
  diff <(echo "$expected") <(echo "$listed") || true
  exit 1
fi
