#!/usr/bin/env bash
# The whole test suite: bootstrap, build, then every test through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" "$@"
cd "$dir"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A test that fails gets one more try, so one bad run under load does not
# fail the suite; a broken test fails both. A test that passed only on its
# retry is named at the end: each one is a fault to find.
set +e
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
"$here/scripts/retried-tests.sh" "$log"
exit "$status"
