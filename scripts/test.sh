#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, checks that every library uses only the layers
# below it (scripts/check_layers.sh) and runs the whole suite. Exits non-zero
# on any failure.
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
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" --timeout 600
