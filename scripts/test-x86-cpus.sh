#!/usr/bin/env bash
# Runs the runtime model tests under qemu user-mode emulation of older x86-64 CPUs, so that the
# kernel choice and the kernels themselves are tested on CPUs this machine is not: one without
# AVX (only the scalar references run; the local back end is offered on every x86-64 CPU) and a
# Haswell (AVX2 and FMA without AVX-VNNI or AVX-512, as on many laptops).
# Usage: scripts/test-x86-cpus.sh <penwhisk_runtime_model_tests binary>
# Exits 77 (skipped) when the emulator is missing, unless CI is set.
set -euo pipefail
binary="$1"

if ! command -v qemu-x86_64 >/dev/null; then
  if [ -n "${CI:-}" ]; then
    echo "test-x86-cpus: FAILED: missing qemu-x86_64 (qemu-user); run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "test-x86-cpus: skipped: missing qemu-x86_64 (qemu-user); run scripts/install-deps.sh"
  exit 77
fi

# The forward tests popen the host python3 for the numpy reference; it runs natively.
run() {
  local cpu="$1" sets="$2"
  shift 2
  echo "test-x86-cpus: qemu-x86_64 -cpu $cpu, expecting kernel sets $sets"
  PENWHISK_EXPECT_KERNELS="$sets" qemu-x86_64 -cpu "$cpu" "$binary" "$@"
}
status=0
run Nehalem scalar \
  --gtest_filter='ModelKernelSets.*:ModelKernels.*:Architectures/ModelForward.*:ModelGeneration.*:ModelCancel.*:ModelSampling.*' \
  || status=1
# (less the system features the emulator does not offer, which it would warn about)
run Haswell-noTSX,-pcid,-x2apic,-tsc-deadline,-invpcid scalar,avx2 \
  --gtest_filter='ModelKernelSets.*:ModelKernels.*' || status=1
exit $status
