#!/usr/bin/env bash
# Benchmark of create_database with the profile examples/apache_combined.cfg
# on a large generated combined log: lines per second, peak memory and
# database size on disk, single-threaded and with multithread_log_reading,
# and with visitor sessions tracked (the same profile with a visitor id
# database field, without and with track_session_information).
#
#   bench/create_database_bench.sh [LINES]
#
# LINES defaults to 1000000. Environment: SEED (default 7), LINES_PER_DAY
# (default 20000), WORKERS (the log parsing and log filtering thread counts
# of the pipeline runs; default "2 4 8"), JOBS (build jobs;
# default: the number of processors), KEEP=1 keeps the work
# directory. Builds a release binary and the log generator in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

BENCH_TOOLS="/usr/bin/time du"
. bench/combined_log_setup.sh "$@"
echo "   $(du -h "$WORK/access_log" | cut -f1), $(cut -d' ' -f1 "$WORK/access_log" | sort -u | wc -l) hosts," \
     "$(cut -d' ' -f7 "$WORK/access_log" | sort -u | wc -l) pages"

# One create_database in a fresh installation; prints one result line.
run() {
  local name="$1"; shift
  local dir="$WORK/$name"
  mkdir -p "$dir"
  cp build-bench/vendrix "$dir/"
  ln -s "$WORK/access_log" "$dir/access_log"
  cp "${PROFILE:-examples/apache_combined.cfg}" "$dir/apache_combined.cfg"
  local status=0
  /usr/bin/time -v -o "$dir/time.txt" \
    "$dir/vendrix" -rfcf "$dir/apache_combined.cfg" -cm create_database "$@" \
    > "$dir/output.txt" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    echo "bench: create_database ($name) failed with exit status $status:" >&2
    sed -n 1,20p "$dir/output.txt" >&2
    echo "bench: the program cannot build this database yet; no figures." >&2
    exit 1
  fi
  local database="$dir/VedEduvevuzAzav/Databases/apache_combined"
  if [ ! -f "$database/config" ]; then
    echo "bench: create_database ($name) exited 0 but made no database in $database" >&2
    exit 1
  fi
  local wall peak size user system
  wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$dir/time.txt")"
  peak="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$dir/time.txt")"
  user="$(sed -n 's/.*User time (seconds): //p' "$dir/time.txt")"
  system="$(sed -n 's/.*System time (seconds): //p' "$dir/time.txt")"
  size="$(du -sk "$database" | cut -f1)"
  local seconds
  seconds="$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')"
  # Wall and CPU seconds: on a loaded machine the CPU seconds compare better.
  awk -v n="$name" -v l="$LINES" -v s="$seconds" -v c="$(awk -v u="$user" -v y="$system" 'BEGIN { print u + y }')" \
      -v p="$peak" -v d="$size" 'BEGIN {
    printf "%-26s %8.2f s wall %8.2f s CPU %10.0f lines/s %10.0f lines/CPU-s %8.1f MB peak %8.1f MB on disk\n",
           n, s, c, (s > 0 ? l / s : 0), (c > 0 ? l / c : 0), p / 1024, d / 1024 }'
  echo "   get_hits: $("$dir/vendrix" -rfcf "$dir/apache_combined.cfg" -gh true 2>&1 | tr '\n' ' ')"
}

echo "== create_database, $LINES lines"
run single-threaded -mlr false
for workers in ${WORKERS:-2 4 8}; do
  run "pipeline-$workers-threads" -mlr true -lpt "$workers" -lft "$workers"
done

# Visitor sessions: the profile with a "visitor id" database field, built
# without and with raw session records; the second may take at most 10%
# longer.
SESSIONS_PROFILE="$WORK/sessions.cfg"
if grep -q '^  "visitor id" [0-9]' examples/apache_combined.cfg; then
  cp examples/apache_combined.cfg "$SESSIONS_PROFILE"
else
  awk '{ print } /^  "server response" 0 2 false collapsed/ && !done { print "  \"visitor id\" 0 2 false collapsed "; done = 1 }' \
    examples/apache_combined.cfg > "$SESSIONS_PROFILE"
fi
grep -q '^  "visitor id" [0-9]' "$SESSIONS_PROFILE" || { echo "bench: no visitor id field" >&2; exit 1; }
echo "== create_database with a visitor id field, $LINES lines"
# Three runs of each, alternating; the least CPU time of each is compared
# (other work on the machine only ever adds time).
: > "$WORK/no-sessions.txt"
: > "$WORK/sessions.txt"
for round in 1 2 3; do
  PROFILE="$SESSIONS_PROFILE" run visitors-no-sessions -mlr false -tsi false | tee -a "$WORK/no-sessions.txt"
  PROFILE="$SESSIONS_PROFILE" run visitors-sessions -mlr false -tsi true | tee -a "$WORK/sessions.txt"
done
files="$(find "$WORK/visitors-sessions/VedEduvevuzAzav/Databases/apache_combined/RawSessionData" -type f | wc -l)"
echo "   raw session files: $files"
least() { awk '/ s CPU / { if (m == "" || $5 < m) m = $5 } END { print m }' "$1"; }
awk -v a="$(least "$WORK/no-sessions.txt")" -v b="$(least "$WORK/sessions.txt")" 'BEGIN {
  r = (a > 0 ? b / a : 0)
  printf "   sessions tracked: %.2f CPU-s against %.2f CPU-s (x %.3f, limit 1.10)\n", b, a, r
  exit (r > 1.10) }' || { echo "bench: tracking sessions costs more than 10%" >&2; exit 1; }
