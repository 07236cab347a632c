#!/usr/bin/env bash
# scripts/retried-tests.sh names exactly the tests that failed a try and then
# passed, from a CTest log of a run with --repeat until-pass.
set -euo pipefail
script=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat >"$log" <<'LOG'
    Start 2: Good.Test
1/4 Test #2: Good.Test ..............................   Passed    0.00 sec
2/4 Test #1: Table/Flaky.Case/0 .....................***Failed    0.01 sec
[  FAILED  ] Table/Flaky.Case/0, printed by the test: Test #9: Fake.Line ....***Failed
2/4 Test #3: Broken.Test ............................***Failed    0.00 sec
2/4 Test #4: Slow.Test ..............................***Timeout  300.00 sec
    Test #1: Table/Flaky.Case/0 .....................   Passed    0.00 sec
    Test #3: Broken.Test ............................***Failed    0.00 sec
    Test #4: Slow.Test ..............................   Passed    1.00 sec
LOG
expected='
Tests that passed only on their retry (2): each is a fault to find
  Slow.Test
  Table/Flaky.Case/0'
got=$("$script" "$log")
if [ "$got" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"
  exit 1
fi
# a clean run prints nothing
printf '1/1 Test #1: Good.Test ....   Passed    0.00 sec\n' >"$log"
[ -z "$("$script" "$log")" ]
