#!/usr/bin/env bash
# The main job: bootstrap, build, then a tour of the core data model and a
# threaded pipeline run to its end, on built-in sources that need no media file.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" >&2
"$dir/tavrix/tools/tvx-demo" "$@"
echo
echo "5. A pipeline with a streaming thread per source and queue, run to its end by tvx-launch-1.0:"
echo "   fakesrc num-buffers=1000 ! queue ! identity ! fakesink"
echo
exec "$dir/tavrix/tools/tvx-launch-1.0" fakesrc num-buffers=1000 ! queue ! identity ! fakesink
