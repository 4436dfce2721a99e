#!/usr/bin/env bash
# Builds the runtime model tests for aarch64 and runs them under qemu user-mode emulation, so the
# NEON kernels are compared with the scalar references on an x86-64 machine. Run twice: on an
# emulated CPU with the dot-product extension (the "neon-dotprod" set) and on one without ("neon").
# Usage: scripts/test-arm64.sh [build-dir]   (default build/arm64)
# Exits 77 (skipped) when the cross compiler or emulator is missing, unless CI is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/arm64}"
sysroot=/usr/aarch64-linux-gnu

missing=()
command -v aarch64-linux-gnu-g++ >/dev/null || missing+=("aarch64-linux-gnu-g++ (g++-aarch64-linux-gnu)")
command -v qemu-aarch64 >/dev/null || missing+=("qemu-aarch64 (qemu-user)")
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("/usr/src/googletest (googletest)")
[ -d /usr/include/nlohmann ] || missing+=("/usr/include/nlohmann (nlohmann-json3-dev)")
if [ ${#missing[@]} -gt 0 ]; then
  if [ -n "${CI:-}" ]; then
    echo "test-arm64: FAILED: missing ${missing[*]}; run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "test-arm64: skipped: missing ${missing[*]}; run scripts/install-deps.sh"
  exit 77
fi

jobs="${PENWHISK_ARM64_JOBS:-$(nproc)}"
cmake -S "$root/tests/runtime/model/arm64" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target penwhisk_runtime_model_tests

# The forward tests popen the host python3 for the numpy reference: the shell and python are
# x86-64 programs, which the kernel runs natively, not under the emulator.
run() {
  local cpu="$1" sets="$2"
  shift 2
  echo "test-arm64: qemu-aarch64 -cpu $cpu, expecting kernel sets $sets"
  PENWHISK_EXPECT_KERNELS="$sets" qemu-aarch64 -cpu "$cpu" -L "$sysroot" \
    "$build/runtime_model_tests/penwhisk_runtime_model_tests" "$@"
}
status=0
# Every runtime model test on a CPU with SDOT (both NEON sets are compared with the references).
run max scalar,neon,neon-dotprod || status=1
# The kernel and forward tests again on an Armv8.0 core, whose NEON set uses widening multiplies.
run cortex-a57 scalar,neon \
  --gtest_filter='ModelKernelSets.*:ModelKernels.*:Architectures/ModelForward.*' || status=1
exit $status
