#!/usr/bin/env bash
# Builds the library and the command-line application, then runs the main job: the
# application against the bundled control-unit simulator on a fresh copy of data/.
# Arguments are passed to the application (try --help). The build's progress goes to
# standard error, so standard output holds the application's output alone.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
mvdh_ensure_packages
build="$top/build"
echo "Building mvcli and the simulator in $build ..." >&2
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo --log-level=WARNING >&2
cmake --build "$build" --target mvcli ccusim_program -j "$(mvdh_jobs)" >&2
exec "$build/bin/mvcli" "$@"
