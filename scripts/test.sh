#!/usr/bin/env bash
# The whole test suite: bootstrap, build, then every test through CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" "$@"
cd "$dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300
