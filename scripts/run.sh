#!/usr/bin/env bash
# The main job: bootstrap, build, then tvx-validate-1.0 driving the built-in pipeline with a
# scenario of seeks and pauses. The pipeline plays a media file made on the spot (test sources
# through the toy encoders into the TVXM muxer): the TVXM demuxer, the toy decoders and fake
# sinks, every element, pad, buffer, event and query checked while the scenario seeks forward,
# pauses, seeks back and pauses again. Arguments, if given, are tvx-validate-1.0's instead
# (a pipeline description, a .validatetest file, options).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" >&2
export TVX_VALIDATE_SCENARIOS_PATH=${TVX_VALIDATE_SCENARIOS_PATH:-$here/validate/data/scenarios}
if [ "$#" -eq 0 ]; then
  media=$(mktemp -d "${TMPDIR:-/tmp}/tvx-run-XXXXXX")
  trap 'rm -rf "$media"' EXIT
  "$dir/tavrix/tools/tvx-launch-1.0" -q \
    videotestsrc num-buffers=90 ! tvxtoyvideoenc ! m.video_%u \
    audiotestsrc num-buffers=130 wave=sine ! tvxtoyaudioenc ! m.audio_%u \
    audiotestsrc num-buffers=130 wave=square ! tvxtoyaudioenc ! m.audio_%u \
    tvxmmux name=m ! filesink location="$media/av.tvxm" >&2
  set -- --set-scenario seeks_and_pauses \
    filesrc location="$media/av.tvxm" ! tvxmdemux name=d \
    d.video_0 ! queue ! tvxtoyvideodec ! fakevideosink sync=true \
    d.audio_0 ! queue ! tvxtoyaudiodec ! fakesink sync=true \
    d.audio_1 ! queue ! tvxtoyaudiodec ! fakesink sync=true
fi
echo "tvx-validate-1.0 $*" >&2
status=0
"$dir/validate/tools/tvx-validate-1.0" "$@" || status=$?
exit $status
