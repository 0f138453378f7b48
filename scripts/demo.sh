#!/usr/bin/env bash
# Installs what is needed, builds a release binary and runs a real command of
# the program end to end: a fresh installation in a temporary directory
# writes a profile of the built-in defaults, which is then shown, together
# with the installation's files and task log. Then it shows that an action
# this build cannot do yet fails with an error and a non-zero exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_TESTS=OFF
cmake --build build-release -j "$(nproc)"

WORK="$(mktemp -d)"
cp build-release/vendrix "$WORK/"
echo "== Installation in $WORK"
echo "== vendrix -cn demo -wtcf $WORK/demo.cfg"
"$WORK/vendrix" -cn demo -wtcf "$WORK/demo.cfg"

echo "== The profile written (first 40 lines of $(wc -l < "$WORK/demo.cfg"))"
head -n 40 "$WORK/demo.cfg"
echo "== The data directory made beside the program"
ls "$WORK/VedEduvevuzAzav"
echo "== Task log"
cat "$WORK/VedEduvevuzAzav/TaskLog"

echo "== vendrix -cn demo -cm update_database (not in this build: must fail)"
if "$WORK/vendrix" -cn demo -cm update_database; then
  echo "unexpected success" >&2
  exit 1
else
  echo "exit status $? as expected"
fi
echo "== Task log"
cat "$WORK/VedEduvevuzAzav/TaskLog"
