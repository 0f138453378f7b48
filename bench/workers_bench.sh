#!/usr/bin/env bash
# Benchmark of the multi-threaded read: create_database with the profile
# examples/apache_combined.cfg on a generated combined log, single-threaded
# and with multithread_log_reading and 1, 2, 4 and 8 workers; prints wall and
# CPU seconds and peak memory of each, and checks that every build gives the
# single-threaded database (item and hierarchy files byte for byte).
#
#   bench/workers_bench.sh [LINES]
#
# LINES defaults to 1000000. Environment: SEED (default 7), LINES_PER_DAY
# (default 20000), WORKERS (default "1 2 4 8"), JOBS (build jobs; default:
# the number of processors), KEEP=1 keeps the work directory. Builds a
# release binary and the log generator in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

BENCH_TOOLS="/usr/bin/time cmp"
. bench/combined_log_setup.sh "$@"

# One create_database in a fresh installation; prints one result line.
run() {
  local name="$1"; shift
  local dir="$WORK/$name"
  mkdir -p "$dir"
  cp build-bench/vendrix "$dir/"
  ln -s "$WORK/access_log" "$dir/access_log"
  cp examples/apache_combined.cfg "$dir/apache_combined.cfg"
  local status=0
  /usr/bin/time -v -o "$dir/time.txt" \
    "$dir/vendrix" -rfcf "$dir/apache_combined.cfg" -cm create_database "$@" \
    > "$dir/output.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "bench: create_database ($name) failed with exit status $status:" >&2
    sed -n 1,20p "$dir/output.txt" >&2
    exit 1
  fi
  local wall peak user system seconds
  wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")"
  peak="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")"
  user="$(sed -n 's/.*User time (seconds): //p' "$dir/time.txt")"
  system="$(sed -n 's/.*System time (seconds): //p' "$dir/time.txt")"
  seconds="$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')"
  awk -v n="$name" -v l="$LINES" -v s="$seconds" -v u="$user" -v y="$system" -v p="$peak" 'BEGIN {
    c = u + y
    printf "%-18s %8.2f s wall %8.2f s CPU %10.0f lines/s %8.1f MB peak\n",
           n, s, c, (s > 0 ? l / s : 0), p / 1024 }'
}

same_database() {
  local a="$WORK/$1/VedEduvevuzAzav/Databases/apache_combined"
  local b="$WORK/$2/VedEduvevuzAzav/Databases/apache_combined"
  local file
  for file in "$a"/items_dbfield* "$a"/hierarchy_dbfield*; do
    cmp -s "$file" "$b/$(basename "$file")" || { echo "   differs: $2 $(basename "$file")"; return; }
  done
  echo "   $2: item and hierarchy files identical to single-threaded"
}

echo "== create_database, $LINES lines, $(uptime | sed 's/.*load average: //') load"
run single-threaded -mlr false
for workers in ${WORKERS:-1 2 4 8}; do
  run "workers-$workers" -mlr true -lpt "$workers"
  same_database single-threaded "workers-$workers"
done
