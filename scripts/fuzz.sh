#!/usr/bin/env bash
# Runs fuzz targets longer than CI's 60 s, locally: fuzz.sh [TARGET...]
# (names without "-fuzz"; default: all). TVX_FUZZ_SECONDS sets the time per
# target (default 600), TVX_FUZZ_JOBS how many run at once (default 2). Each
# target's corpus grows in build-fuzz/corpus/<target> across runs, starting
# from the seeds in fuzz/corpus/<target>; a crash or timeout leaves its input
# as build-fuzz/<target>-fuzz-crash-* (or -timeout-*): once mended, copy it
# into fuzz/corpus/<target>/ under a name saying what it holds.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
CC=clang CXX=clang++ BUILD_TYPE=RelWithDebInfo \
  scripts/build.sh build-fuzz -DTVX_FUZZ=ON -DTVX_TESTS=OFF -DTVX_BENCH=OFF
seconds=${TVX_FUZZ_SECONDS:-600}
jobs=${TVX_FUZZ_JOBS:-2}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in build-fuzz/fuzz/*-fuzz; do targets+=("$(basename "${t%-fuzz}")"); done
fi
run_one () {
  local name=$1 corpus="build-fuzz/corpus/$1"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -rn "fuzz/corpus/$name"/. "$corpus"/
  if "build-fuzz/fuzz/$name-fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="build-fuzz/$name-fuzz-" -print_final_stats=1 "$corpus" >"build-fuzz/$name-fuzz.log" 2>&1; then
    echo "-- $name: $(grep -E '^Done' "build-fuzz/$name-fuzz.log" || echo done)"
  else
    echo "!! $name failed, see build-fuzz/$name-fuzz.log"
    return 1
  fi
}
export -f run_one
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
