#!/bin/sh
# Runs g-ir-scanner, keeping what it warns about in a file as well as on the
# terminal: gir-scanner.sh WARNINGS-FILE SCANNER ARGS...
warnings=$1
shift
"$@" 2>"$warnings.tmp"
status=$?
cat "$warnings.tmp" >&2
mv "$warnings.tmp" "$warnings"
exit $status
