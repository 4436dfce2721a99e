#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with Clang (ASan + UBSan, a build folder of its own)
# and runs them. Any crash, sanitizer report, leak, timeout (30 s for one input) or use of more
# than 2 GB is a finding: the run fails and the input that caused it is kept.
#
# Usage: scripts/fuzz.sh [--seconds N] [--build-dir DIR] [--build-only | --no-build] [target...]
#   --seconds N   how long each target runs (default 20); targets run one after another
#   target        names from tests/fuzz/corpus/ (default: all)
# New inputs that reach new code go to DIR/corpus/<target>/ (kept between runs), findings to
# DIR/findings/. To replay one: DIR/tests/fuzz/penwhisk_fuzz_<target> <file>.
# Exits 77 (skipped) when Clang or libFuzzer is missing, unless CI is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/fuzz"
seconds=20
mode=all
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    --build-only) mode=build; shift ;;
    --no-build) mode=run; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$root"/tests/fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi

skip() {
  if [ -n "${CI:-}" ]; then
    echo "fuzz: FAILED: $1; run scripts/install-deps.sh" >&2
    exit 1
  fi
  echo "fuzz: skipped: $1; run scripts/install-deps.sh"
  exit 77
}

if [ "$mode" != run ]; then
  cc="$(command -v clang-14 || command -v clang || true)"
  cxx="$(command -v clang++-14 || command -v clang++ || true)"
  [ -n "$cc" ] && [ -n "$cxx" ] || skip "no clang (clang-14)"
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    "$cxx" -fsanitize=fuzzer,address,undefined -x c++ - -o /dev/null 2>/dev/null ||
    skip "no libFuzzer for $cxx (libclang-rt-14-dev)"
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  # -O1 and line tables only: the sanitizers' reports keep their file and line, and the
  # instrumented JSON-heavy sources compile several times faster than at -O2 -g.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Fuzz \
    -DCMAKE_C_FLAGS_FUZZ="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_FUZZ="-O1 -gline-tables-only" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
    -DPENWHISK_BUILD_FUZZ=ON -DPENWHISK_BUILD_TESTS=OFF -DPENWHISK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${PENWHISK_FUZZ_JOBS:-$(nproc)}" --target penwhisk_fuzz
fi
[ "$mode" = build ] && exit 0

# Stack traces for undefined behaviour too; every report ends the run (-fno-sanitize-recover).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
status=0
for name in "${targets[@]}"; do
  binary="$build/tests/fuzz/penwhisk_fuzz_$name"
  seeds="$root/tests/fuzz/corpus/$name"
  [ -d "$seeds" ] || { echo "fuzz: no target \"$name\" (no $seeds)" >&2; exit 2; }
  [ -x "$binary" ] || skip "$binary is not built (scripts/fuzz.sh --build-only)"
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  # Dictionaries: the template language for templates, JSON for the JSON readers.
  case "$name" in
    chat_template) options+=(-dict="$root/tests/fuzz/dict/jinja.dict") ;;
    sse_chunks | gemini_stream | action_json | settings_file | safetensors | model_config | hub_paths)
      options+=(-dict="$root/tests/fuzz/dict/json.dict") ;;
  esac
  # The JSON readers must meet documents nested 100,000 deep (about 200 KB).
  case "$name" in
    sse_chunks | gemini_stream | action_json | settings_file | safetensors | model_config | \
      tokenizer | hub_paths) options+=(-max_len=262144) ;;
  esac
  echo "fuzz: $name for ${seconds}s"
  if ! "$binary" "${options[@]}" "$corpus" "$seeds" >"$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log" >&2
    echo "fuzz: FAILED: $name; full log $build/$name.log, input in $findings/" >&2
    status=1
  else
    grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$name.log" | tr '\n' ' ' || true
    echo
  fi
done
exit $status
