#!/usr/bin/env bash
# Parse benchmark of the built-in log format descriptions: each description's
# sample log (tests/logformat/samples/KEY.log) is taken again and again up to
# LINES lines through the log parsing filters, the format expression and the
# log filters (tests/tools/log_probe -t), and the lines per second are
# printed per format, with the share of the ApacheCombined figure (a format
# that parses with filters or expressions should reach 25% of it).
#
#   bench/format_parse_bench.sh [LINES] [KEY...]
#
# LINES defaults to 1000000; without keys every description with a sample
# is measured. JOBS sets the build jobs (default: the number of
# processors), KEEP=1 keeps the work directory. Builds release tools in
# build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

LINES="${1:-1000000}"
shift || true
JOBS="${JOBS:-$(nproc)}"

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_TESTS=ON >/dev/null
cmake --build build-bench -j "$JOBS" --target log_probe write_log_formats >/dev/null

WORK="$(mktemp -d)"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; fi
# The probe finds its data directory (recognition lists) in the current one.
build-bench/write_log_formats "$WORK/VedEduvevuzAzav"

if [ "$#" -gt 0 ]; then
  KEYS=("$@")
else
  KEYS=()
  for sample in tests/logformat/samples/*.log; do
    key="$(basename "$sample" .log)"
    [ -f "$WORK/VedEduvevuzAzav/LogFormats/$key" ] && KEYS+=("$key")
  done
fi

measure() {
  (cd "$WORK" && "$OLDPWD/build-bench/log_probe" -t "$LINES" "VedEduvevuzAzav/LogFormats/$1" \
     "$OLDPWD/tests/logformat/samples/$1.log") | sed -n 's/.*: \([0-9]*\) lines\/s.*/\1/p'
}

BASE="$(measure ApacheCombined)"
echo "== $LINES lines per format; ApacheCombined: $BASE lines/s"
printf '%-32s %12s %8s\n' format lines/s share
for key in "${KEYS[@]}"; do
  # The probe parses each line with the description's own fields; a log whose
  # fields come from its header lines is read with them only by the program.
  if grep -qE '^(#Fields:|# Date.Time|!!LOG_FORMAT|format=|num;)' "tests/logformat/samples/$key.log"; then
    printf '%-32s %12s\n' "$key" "not measured: its fields come from the log's header lines"
    continue
  fi
  rate="$(measure "$key" || true)"
  if [ -z "$rate" ]; then
    printf '%-32s %12s\n' "$key" "failed"
    continue
  fi
  awk -v k="$key" -v r="$rate" -v b="$BASE" 'BEGIN {
    share = (b > 0 ? 100 * r / b : 0)
    printf "%-32s %12d %7.0f%%%s\n", k, r, share, (share < 25 ? "  below a quarter" : "") }'
done
