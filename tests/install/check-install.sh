#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, moves the tree elsewhere, and
# uses it there with a clean environment (only PATH and PKG_CONFIG_PATH):
# every installed tool, the "validate" tracer, the validation library's own
# plug-in directory, C programs built through pkg-config alone and, when the
# introspection data is built, the README's Python example.
# check-install.sh BUILD-DIR SOURCE-DIR PYTHON-OR-EMPTY
set -euo pipefail
build=$1
src=$2
python=${3:-}
# the libraries name their own place without symbolic links: so does the test
work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/installed" >/dev/null
mkdir "$work/moved"
mv "$work/installed" "$work/moved/tree"
root="$work/moved/tree"
pcdir=$(dirname "$(find "$root" -name tavrix-validate-1.0.pc | head -n 1)")
libdir=$(cd "$pcdir/.." && pwd)

fail () { echo "FAIL: $*" >&2; exit 1; }
# every run's output goes to $work/out; a GLib warning or critical in it fails
clean () {
  env -i PATH="$root/bin:/usr/bin:/bin" PKG_CONFIG_PATH="$pcdir" "$@"
}
quiet () {
  if grep -qE -- '-(CRITICAL|WARNING) \*\*' "$work/out"; then
    fail "$1 printed a GLib warning: $(grep -E -- '-(CRITICAL|WARNING) \*\*' "$work/out")"
  fi
}

# the .pc files name the moved tree
for pc in tavrix-1.0 tavrix-validate-1.0; do
  dir=$(clean pkg-config --variable=libdir "$pc")
  [ "$(cd "$dir" && pwd)" = "$libdir" ] || fail "$pc.pc names $dir, not $libdir"
done

# a clip for the tools that read media
clean tvx-launch-1.0 -q videotestsrc num-buffers=5 ! tvxtoyvideoenc ! tvxmmux ! filesink location="$work/clip.tvxm" \
  >"$work/out" 2>&1 || fail "making a clip exited $?: $(cat "$work/out")"

# One real run per tool: arguments, then a text its output must hold.
declare -A run_args=(
  [tvx-demo]=""
  [tvx-launch-1.0]="fakesrc num-buffers=3 ! fakesink"
  [tvx-inspect-1.0]="fakesrc"
  [tvx-validate-1.0]="fakesrc num-buffers=3 ! identity ! fakesink"
  [tvx-validate-media-check-1.0]="file://$work/clip.tvxm --output-file $work/clip.xml"
  [tvx-validate-launcher-1.0]="-j1 -o $work/suite-logs --suite default --scenarios none -t \.av\.tvxm$"
)
declare -A run_expect=(
  [tvx-demo]="a tour of the core data model"
  [tvx-launch-1.0]="Execution ended after"
  [tvx-inspect-1.0]="Factory Details"
  [tvx-validate-1.0]="Issues found: 0"
  [tvx-validate-media-check-1.0]="Issues found: 0"
  [tvx-validate-launcher-1.0]="passed    default.none.av.tvxm"
)
for tool in "$root"/bin/*; do
  name=$(basename "$tool")
  clean "$name" --help >"$work/out" 2>&1 || fail "$name --help exited $?: $(cat "$work/out")"
  [ -s "$work/out" ] || fail "$name --help printed nothing"
  quiet "$name --help"
  [ -n "${run_expect[$name]+set}" ] || fail "$name has no real run in $0"
  # shellcheck disable=SC2086
  clean "$name" ${run_args[$name]} >"$work/out" 2>&1 || fail "$name ${run_args[$name]} exited $?: $(cat "$work/out")"
  grep -qF "${run_expect[$name]}" "$work/out" || fail "$name printed no '${run_expect[$name]}': $(cat "$work/out")"
  quiet "$name"
done

# the tracer plug-in is found beside the moved library
clean TVX_TRACERS=validate tvx-launch-1.0 fakesrc num-buffers=10 ! fakesink >"$work/out" 2>&1 \
  || fail "the traced run exited $?: $(cat "$work/out")"
grep -qF "Issues found: 0" "$work/out" || fail "the tracer printed no summary: $(cat "$work/out")"
quiet "the traced run"

# the validation library scans its plug-in directory in the moved tree
mkdir -p "$libdir/tavrix-1.0/validate"
cp "$build/tests/plugins-validate/libtvxvalidatetestplugin.so" "$libdir/tavrix-1.0/validate/"
clean TVX_DEBUG=validate:5,tvxregistry:5 TVX_DEBUG_NO_COLOR=1 tvx-validate-1.0 fakesrc num-buffers=1 ! fakesink \
  >"$work/out" 2>&1 || fail "tvx-validate-1.0 with a plug-in exited $?: $(cat "$work/out")"
grep -A3 -F "scanning DLL dir $libdir/tavrix-1.0/validate" "$work/out" \
  | grep -qF "loaded plug-in 'validatetest' from $libdir/tavrix-1.0/validate/" \
  || fail "the plug-in in $libdir/tavrix-1.0/validate was not loaded: $(grep -i 'dll dir\|validatetest' "$work/out")"

# C programs against each library, through pkg-config alone
"$src/tests/install/readme-block.sh" c "$src/README.md" >"$work/app.c"
[ -s "$work/app.c" ] || fail "README.md has no C example"
for prog in "$src/tests/install/hello.c:tavrix-1.0" "$work/app.c:tavrix-validate-1.0"; do
  file=${prog%%:*}
  pc=${prog##*:}
  # shellcheck disable=SC2046
  clean cc -std=c11 -Wall -Werror -o "$work/prog" "$file" $(clean pkg-config --cflags --libs "$pc") \
    -Wl,-rpath,"$libdir"
  # the installed libraries find their plug-ins beside themselves, never another tree's
  clean "$work/prog" >"$work/out" 2>&1 || fail "$file exited $?: $(cat "$work/out")"
  quiet "$file"
done
grep -qF "Issues found: 0" "$work/out" || fail "the README's C example printed no summary: $(cat "$work/out")"

# the README's Python example, from the moved tree's introspection data
if [ -n "$python" ]; then
  "$src/tests/install/readme-block.sh" python "$src/README.md" >"$work/app.py"
  clean GI_TYPELIB_PATH="$libdir/girepository-1.0" LD_LIBRARY_PATH="$libdir" G_DEBUG=fatal-warnings \
    "$python" "$work/app.py" >"$work/out" 2>&1 || fail "the README's Python example exited $?: $(cat "$work/out")"
  grep -qF "Issues found: 0" "$work/out" || fail "the README's Python example printed no summary: $(cat "$work/out")"
fi
echo "the moved install works"
