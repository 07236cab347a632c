#!/usr/bin/env bash
# docs/actions.md is the reference of every built-in action type, as
# tvx-validate-1.0 prints it. This writes it from a build, or with --check
# fails when the file differs from what the build prints.
#   scripts/actions-doc.sh BUILD_DIR [--check]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: actions-doc.sh BUILD_DIR [--check]}
doc="$here/docs/actions.md"
generated=$(mktemp)
trap 'rm -f "$generated"' EXIT
# only the built-in types: no plug-in of the machine or of the tests
env -u TVX_PLUGIN_PATH -u TVX_VALIDATE_PLUGIN_PATH -u TVX_VALIDATE_CONFIG -u TVX_VALIDATE \
  TVX_PLUGIN_SYSTEM_PATH= TVX_DEBUG_NO_COLOR=1 \
  "$build/validate/tools/tvx-validate-1.0" --inspect-action-type all > "$generated"
if [ "${2:-}" = "--check" ]; then
  if ! diff -u "$doc" "$generated"; then
    echo "docs/actions.md is not what the action types say: run scripts/actions-doc.sh $build" >&2
    exit 1
  fi
  exit 0
fi
cp "$generated" "$doc"
