#!/usr/bin/env bash
# Installs what the build needs with apt, only when something is missing.
set -euo pipefail

need=()
have_cmd () { command -v "$1" >/dev/null 2>&1; }
have_pc () { have_cmd pkg-config && pkg-config --exists "$1"; }
have_file () { [ -e "$1" ]; }

have_cmd g++ || need+=(g++)
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd pkg-config || need+=(pkg-config)
have_cmd clang++ || need+=(clang)
have_pc glib-2.0 && have_pc gio-2.0 && have_pc gmodule-2.0 || need+=(libglib2.0-dev)
# libglib2.0-dev depends on it, but a partial install may lack it
have_cmd glib-compile-resources || need+=(libglib2.0-dev-bin)
have_pc json-glib-1.0 || need+=(libjson-glib-dev)
have_file /usr/include/gtest/gtest.h || need+=(libgtest-dev)
have_file /usr/include/gmock/gmock.h || need+=(libgmock-dev)
have_file /usr/include/benchmark/benchmark.h || need+=(libbenchmark-dev)
# introspection data for the bindings, and the Python that tests them
have_cmd g-ir-scanner && have_cmd g-ir-compiler || need+=(gobject-introspection)
# the GLib and GObject .gir files the scanner includes
have_file /usr/share/gir-1.0/GObject-2.0.gir || need+=(libgirepository1.0-dev)
/usr/bin/python3 -c 'import gi' >/dev/null 2>&1 || need+=(python3-gi)
# clang's sanitizer and fuzzer runtimes
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
  || need+=(libclang-rt-dev)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
echo "bootstrap: installing ${need[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${need[@]}" >/dev/null
