#!/bin/sh
# Runs the Python example of the README, which must exit 0 with its summary:
# run-readme-example.sh PYTHON README
here=$(dirname "$0")
example=$("$here/../install/readme-block.sh" python "$2")
[ -n "$example" ] || { echo "$2 has no Python example" >&2; exit 1; }
out=$(printf '%s\n' "$example" | "$1" - 2>&1)
status=$?
printf '%s\n' "$out"
[ "$status" -eq 0 ] || { echo "the example exited $status" >&2; exit 1; }
case $out in
  *"Issues found: 0"*) ;;
  *) echo "the example printed no summary" >&2; exit 1 ;;
esac
