#!/usr/bin/env bash
# The main job: bootstrap, build, then run the demo on its built-in default.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" >&2
exec "$dir/tavrix/tools/tvx-demo" "$@"
