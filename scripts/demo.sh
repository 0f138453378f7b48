#!/usr/bin/env bash
# Installs what is needed, builds a release binary and runs the program's main
# job as far as it exists.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_TESTS=OFF
cmake --build build-release -j "$(nproc)"
WORK="$(mktemp -d)"
cp build-release/vendrix "$WORK/"
echo "Running vendrix in $WORK"
"$WORK/vendrix" && echo "vendrix started and exited cleanly."
