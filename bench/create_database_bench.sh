#!/usr/bin/env bash
# Benchmark of create_database with the profile examples/apache_combined.cfg
# on two large generated combined logs: the realistic one of the log
# generator, and the same log with high cardinality (on one line in ten a
# host, referrer and agent seen nowhere else). For each log: lines per
# second, CPU seconds, peak memory and database size on disk,
# single-threaded and with multithread_log_reading (each multi-threaded build
# checked against the single-threaded one: item and hierarchy files byte for
# byte), and the same figures for
# two free analysers from Debian, webalizer and analog, run on the same file
# in the same run as a speed reference (installed with apt-get when missing,
# as scripts/install-deps.sh does), with the ratio of CPU seconds to ours.
# Then the visitor sessions: the same profile with a visitor id database
# field, without and with track_session_information.
#
#   bench/create_database_bench.sh [LINES]
#
# LINES defaults to 1000000. Environment: SEED (default 7), LINES_PER_DAY
# (default 20000), WORKERS (the log parsing and log filtering thread counts
# of the pipeline runs; default "2 4 8"), JOBS (build jobs;
# default: the number of processors), BENCH_BUILD (the release build tree,
# default build-bench), SESSIONS=0 leaves out the visitor session runs,
# KEEP=1 keeps the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

# The peers: Debian packages, installed when their programs are missing.
missing=()
for peer in webalizer analog; do
  command -v "$peer" >/dev/null || missing+=("$peer")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}" >/dev/null
fi

BENCH_TOOLS="/usr/bin/time du awk cmp webalizer analog"
. bench/combined_log_setup.sh "$@"

# The high-cardinality log: every tenth line of the realistic one gets a
# host, a referrer and an agent of its own (numbered by the line).
awk -F'"' -v OFS='"' 'NR % 10 == 0 {
    sub(/^[^ ]+/, sprintf("10.%d.%d.%d", int(NR / 65536) % 256, int(NR / 256) % 256, NR % 256), $1)
    $4 = sprintf("http://www.site%d.example.com/page%d.html", NR, NR)
    $6 = sprintf("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%d.0.%d Safari/537.36", 100 + NR % 29, NR)
  } { print }' "$WORK/access_log" > "$WORK/high_cardinality_log"

describe() {
  echo "   $1: $(du -h "$2" | cut -f1), $(cut -d' ' -f1 "$2" | sort -u | wc -l) hosts," \
       "$(cut -d' ' -f7 "$2" | sort -u | wc -l) pages, $(awk -F'"' '{ print $6 }' "$2" | sort -u | wc -l) agents," \
       "$(awk -F'"' '{ print $4 }' "$2" | sort -u | wc -l) referrers"
}
describe realistic "$WORK/access_log"
describe "high cardinality" "$WORK/high_cardinality_log"

# The figures of one timed command (from /usr/bin/time -v in $1): sets wall
# (seconds), cpu (user + system seconds) and peak (kilobytes).
read_times() {
  local elapsed user system
  elapsed="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$1")"
  wall="$(echo "$elapsed" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')"
  user="$(sed -n 's/.*User time (seconds): //p' "$1")"
  system="$(sed -n 's/.*System time (seconds): //p' "$1")"
  cpu="$(awk -v u="$user" -v y="$system" 'BEGIN { print u + y }')"
  peak="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$1")"
}

# One result line: name, wall s, CPU s, peak KB, size KB on disk.
report() {
  awk -v n="$1" -v l="$LINES" -v s="$2" -v c="$3" -v p="$4" -v d="$5" 'BEGIN {
    printf "%-34s %8.2f s wall %8.2f s CPU %10.0f lines/s %10.0f lines/CPU-s %8.1f MB peak %8.1f MB on disk\n",
           n, s, c, (s > 0 ? l / s : 0), (c > 0 ? l / c : 0), p / 1024, d / 1024 }'
}

# One create_database in a fresh installation on the log $LOG (default the
# realistic one); prints one result line. Sets CPU to its CPU seconds.
run() {
  local name="$1"; shift
  local dir="$WORK/$name"
  # A name run again (the session rounds) starts from a fresh installation.
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$BENCH_BUILD/vendrix" "$dir/"
  ln -s "${LOG:-$WORK/access_log}" "$dir/access_log"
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
  local wall cpu peak
  read_times "$dir/time.txt"
  # Wall and CPU seconds: on a loaded machine the CPU seconds compare better.
  report "$name" "$wall" "$cpu" "$peak" "$(du -sk "$database" | cut -f1)"
  CPU="$cpu"
  echo "   get_hits: $("$dir/vendrix" -rfcf "$dir/apache_combined.cfg" -gh true 2>&1 | tr '\n' ' ')"
}

# Whether the build in $WORK/$2 has the item and hierarchy files of the one
# in $WORK/$1, byte for byte; prints one line.
same_database() {
  local a="$WORK/$1/VedEduvevuzAzav/Databases/apache_combined"
  local b="$WORK/$2/VedEduvevuzAzav/Databases/apache_combined"
  local file
  for file in "$a"/items_dbfield* "$a"/hierarchy_dbfield*; do
    cmp -s "$file" "$b/$(basename "$file")" || { echo "   differs: $2 $(basename "$file")"; return; }
  done
  echo "   item and hierarchy files identical to $1"
}

# One peer on the log $LOG in a directory of its own; prints one result line
# and the ratio of CPU seconds (ours single-threaded, $OURS, to the peer's).
peer() {
  local name="$1"; shift
  local dir="$WORK/$name"
  mkdir -p "$dir/out"
  local status=0
  (cd "$dir" && /usr/bin/time -v -o "$dir/time.txt" "$@" > "$dir/output.txt" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "bench: $name failed with exit status $status:" >&2
    sed -n 1,20p "$dir/output.txt" >&2
    exit 1
  fi
  local wall cpu peak
  read_times "$dir/time.txt"
  report "$name" "$wall" "$cpu" "$peak" "$(du -sk "$dir/out" | cut -f1)"
  awk -v o="$OURS" -v c="$cpu" 'BEGIN {
    printf "   CPU seconds, ours single-threaded / this peer: %.2f\n", (c > 0 ? o / c : 0) }'
}

for log in realistic high-cardinality; do
  if [ "$log" = realistic ]; then LOG="$WORK/access_log"; else LOG="$WORK/high_cardinality_log"; fi
  echo "== create_database, $LINES lines, $log log"
  run "$log-single-threaded" -mlr false
  OURS="$CPU"
  for workers in ${WORKERS:-2 4 8}; do
    run "$log-pipeline-$workers-threads" -mlr true -lpt "$workers" -lft "$workers"
    same_database "$log-single-threaded" "$log-pipeline-$workers-threads"
  done
  echo "== peers on the same log (one core each)"
  # webalizer with an empty configuration (no DNS, no incremental state);
  # analog without its default configuration, all reports to one file.
  : > "$WORK/webalizer.conf"
  peer "$log-webalizer" webalizer -c "$WORK/webalizer.conf" -Q -N 0 -o "$WORK/$log-webalizer/out" "$LOG"
  peer "$log-analog" analog -G "+O$WORK/$log-analog/out/report.html" "$LOG"
done
LOG="$WORK/access_log"

[ "${SESSIONS:-1}" = 0 ] && exit 0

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
