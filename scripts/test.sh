#!/usr/bin/env bash
# Builds everything and runs all tests. With MVDH_SANITIZE=address,undefined or
# MVDH_SANITIZE=thread it builds and tests in a build directory of its own with that
# sanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/deps.sh"
mvdh_ensure_packages $MVDH_TEST_PACKAGES
sanitize="${MVDH_SANITIZE:-}"
build="$top/build${sanitize:+-${sanitize//,/-}}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMVDH_SANITIZE="$sanitize" >/dev/null
cmake --build "$build" -j "$(mvdh_jobs)"
# The tests mostly wait (serial-line time-outs, designed pauses), so run more of them
# at once than there are cores.
ctest --test-dir "$build" --output-on-failure -j "$(( $(mvdh_jobs) * 4 ))" ${CTEST_ARGS:-}
