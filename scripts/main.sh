#!/usr/bin/env bash
# Builds the library and the command-line application, then runs the main job: the
# application against the bundled control-unit simulator on a fresh copy of data/.
# Arguments are passed to the application (try --help).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
mvdh_ensure_packages
build="$top/build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target mvcli ccusim_program -j "$(mvdh_jobs)" >/dev/null
exec "$build/tools/mvcli/mvcli" "$@"
