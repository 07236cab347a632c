#!/usr/bin/env bash
# Reads a CTest log of a run with --repeat until-pass and names every test
# that failed a try and then passed: its last result line says Passed after
# a failed one.
set -euo pipefail
awk '
  # result lines only ("n/m Test #k: name .... Passed"), not what a test printed
  match ($0, /^ *([0-9]+\/[0-9]+ +)?Test +#[0-9]+: [^ ]+ \.+/) {
    line = substr ($0, RSTART, RLENGTH)
    sub (/^ *([0-9]+\/[0-9]+ +)?Test +#[0-9]+: /, "", line)
    sub (/ \.+$/, "", line)
    rest = substr ($0, RSTART + RLENGTH)
    if (rest ~ /^ *Passed/) {
      if (line in failed) retried[line] = 1
    } else if (rest ~ /^\*\*\*/) {
      failed[line] = 1
      delete retried[line]
    }
  }
  END {
    n = 0
    for (t in retried) names[n++] = t
    if (n == 0) exit 0
    print ""
    print "Tests that passed only on their retry (" n "): each is a fault to find"
    # sorted, so two runs list them alike
    for (i = 0; i < n; i++)
      for (j = i + 1; j < n; j++)
        if (names[j] < names[i]) { tmp = names[i]; names[i] = names[j]; names[j] = tmp }
    for (i = 0; i < n; i++) print "  " names[i]
  }
' "$1"
