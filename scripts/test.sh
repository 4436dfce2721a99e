#!/usr/bin/env bash
# Builds Penwhisk and runs every test (unit, loopback HTTP, Secret Service and desktop tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 "$@"
