#!/usr/bin/env bash
# Fails on an include that runs against the layers of src/: platform, then link, then
# driver, then operations, config, script and notify (which may include one another), then
# core. A folder includes its own files and those of the layers below it; nothing outside
# core includes core. The includes that still run upward are listed, one "file include"
# per line, in the list file: each must still be there (the list only shrinks as the code
# moves) and no other may come.
#
#   scripts/check_includes.sh [SRC_DIR [LIST_FILE]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=${1:-$here/../src}
list=${2:-$here/upward_includes.txt}
[[ -d $src ]] || { echo "check_includes: no source folder '$src'" >&2; exit 2; }
[[ -f $list ]] || { echo "check_includes: no list '$list'" >&2; exit 2; }

layer() {
  case $1 in
    platform) echo 0 ;;
    link) echo 1 ;;
    driver) echo 2 ;;
    operations | config | script | notify) echo 3 ;;
    core) echo 4 ;;
    *) echo -1 ;;
  esac
}

# Every include of a folder of src/ that its file may not make: "file include".
upward=$(cd "$src" && { grep -rHo --include='*.h' --include='*.cpp' '^#include "[a-z]*/[^"]*"' . || true; } |
  sed -E 's#^\./##; s#:\#include "(.*)"$# \1#' | sort -u |
  while read -r file include; do
    from=${file%%/*} to=${include%%/*}
    lf=$(layer "$from") lt=$(layer "$to")
    if ((lt < 0)); then continue; fi
    if ((lf < 0)); then echo "check_includes: '$file' is in no layer" >&2; continue; fi
    if ((lt > lf)) || { [[ $to == core ]] && [[ $from != core ]]; }; then echo "$file $include"; fi
  done)

allowed=$({ grep -v '^#' "$list" || true; } | sed '/^$/d' | sort -u)
new=$(comm -23 <(printf '%s\n' "$upward" | sed '/^$/d') <(printf '%s\n' "$allowed"))
gone=$(comm -13 <(printf '%s\n' "$upward" | sed '/^$/d') <(printf '%s\n' "$allowed"))
status=0
if [[ -n $new ]]; then
  echo "check_includes: includes against the layers (platform, link, driver, operations/config/script/notify, core):"
  sed 's/^/  /' <<<"$new"
  status=1
fi
if [[ -n $gone ]]; then
  echo "check_includes: listed in $(basename "$list") but no longer there (take them off the list):"
  sed 's/^/  /' <<<"$gone"
  status=1
fi
exit $status
