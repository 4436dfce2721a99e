#!/usr/bin/env bash
# Fails when program code parses JSON anywhere but in src/base, whose bounded reader is the one
# way to read JSON from outside (depth, error length, linear time). Tests may parse freely.
set -euo pipefail
cd "$(dirname "$0")/.."
if found=$(grep -rnE --include='*.cpp' --include='*.h' 'json::(sax_)?parse[[:space:]]*\(' src |
  grep -v '^src/base/'); then
  echo "JSON parsed outside src/base (use boundedJson::read):" >&2
  echo "$found" >&2
  exit 1
fi
