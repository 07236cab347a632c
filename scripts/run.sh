#!/usr/bin/env bash
# The main job: bootstrap, build, then tvx-validate-1.0 on a pipeline that needs no media file:
# test sources, through the toy encoders, the TVXM muxer and demuxer and the toy decoders, into
# fake sinks, every element, pad, buffer, event and query checked. Arguments, if given, replace
# the built-in pipeline description.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${TVX_BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" >&2
if [ "$#" -eq 0 ]; then
  set -- videotestsrc num-buffers=90 ! tvxtoyvideoenc ! m.video_%u \
    audiotestsrc num-buffers=130 wave=sine ! tvxtoyaudioenc ! m.audio_%u \
    audiotestsrc num-buffers=130 wave=square ! tvxtoyaudioenc ! m.audio_%u \
    tvxmmux name=m ! tvxmdemux name=d \
    d.video_0 ! queue ! tvxtoyvideodec ! fakevideosink \
    d.audio_0 ! queue ! tvxtoyaudiodec ! fakesink \
    d.audio_1 ! queue ! tvxtoyaudiodec ! fakesink
fi
echo "tvx-validate-1.0 $*" >&2
exec "$dir/validate/tools/tvx-validate-1.0" "$@"
