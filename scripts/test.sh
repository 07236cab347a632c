#!/usr/bin/env bash
# The whole test suite: bootstrap, build, then every test through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" "$@"
cd "$dir"
# A test that fails from timing under load gets one more try (a broken test
# fails both; the known timing-sensitive ones are listed in docs/ARCHITECTURE.md).
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2
