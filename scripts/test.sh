#!/usr/bin/env bash
# Builds Penwhisk and runs every test (unit, loopback HTTP, Secret Service and desktop tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
# The fuzz targets' own build (Clang, sanitizers), with every core before the tests start;
# 77 means Clang is missing outside CI, and the fuzz tests skip.
bash scripts/fuzz.sh --build-only || [ $? -eq 77 ]
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 "$@"

# The execution tests (executors hand work between the main thread and workers) and the local
# runtime's tests (its thread pool shares every layer's rows out) once more under
# ThreadSanitizer, in a second build dir that builds only what they need; Debug compiles fastest.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPENWHISK_SANITIZE_THREAD=ON \
  -DPENWHISK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target penwhisk_execution_tests penwhisk_runtime_model_tests
# Its runtime needs the address layout without randomization on some kernels.
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "${no_aslr[@]}" \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L execution
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" "${no_aslr[@]}" \
  build-tsan/tests/runtime/model/penwhisk_runtime_model_tests
