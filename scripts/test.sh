#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks that every library uses only the layers
# below it (scripts/check_layers.sh) and runs the whole suite, then builds the
# libFuzzer harnesses with clang and runs each over its seed corpus for a few
# seconds. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS="$(nproc)"
BUILD_DIR="${VENDRIX_BUILD_DIR:-build-test}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DVENDRIX_SANITIZE=ON -DVENDRIX_TESTS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
bash scripts/check_layers.sh "$BUILD_DIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 600)

# The libFuzzer harnesses of tests/fuzz, built with clang in a tree of their
# own and each run over its seed corpus for a few seconds
# (VENDRIX_FUZZ_SECONDS); a crash, a leak or a sanitizer report fails the
# suite, and the input that caused it is kept in the fuzz tree.
FUZZ_DIR="${BUILD_DIR}-fuzz"
cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DVENDRIX_FUZZ=ON -DVENDRIX_TESTS=OFF
cmake --build "$FUZZ_DIR" -j "$JOBS"
for seeds in tests/fuzz/corpus/*/; do
  name="$(basename "$seeds")"
  found="$(mktemp -d)"
  echo "== fuzzing ${name} for ${VENDRIX_FUZZ_SECONDS:-5} s"
  if ! "$FUZZ_DIR/${name}_fuzz" -max_total_time="${VENDRIX_FUZZ_SECONDS:-5}" \
         -artifact_prefix="$FUZZ_DIR/${name}-" "$found" "$seeds" > "$FUZZ_DIR/${name}.log" 2>&1; then
    tail -n 60 "$FUZZ_DIR/${name}.log"
    rm -rf "$found"
    echo "fuzzing ${name} failed; the input is in $FUZZ_DIR" >&2
    exit 1
  fi
  rm -rf "$found"
done
