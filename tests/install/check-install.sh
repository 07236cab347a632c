#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and builds and runs a C program
# against it through pkg-config alone.
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name tavrix-1.0.pc | head -n 1)")
export PKG_CONFIG_PATH="$pcdir"
libdir=$(pkg-config --variable=libdir tavrix-1.0)
cc -std=c11 -Wall -Werror -o "$prefix/hello" "$src" $(pkg-config --cflags --libs tavrix-1.0)
# the installed library finds its plug-ins beside itself, never another tree's
unset TVX_PLUGIN_SYSTEM_PATH TVX_PLUGIN_PATH
LD_LIBRARY_PATH="$libdir" "$prefix/hello"
