#!/bin/sh
# Prints the first fenced block of the given language in a Markdown file:
# readme-block.sh LANGUAGE FILE
awk -v lang="$1" '
  !inside && $0 == "```" lang { inside = 1; next }
  inside && $0 == "```" { exit }
  inside { print }
' "$2"
