#!/usr/bin/env bash
# Benchmark of generate_html_files: the whole static HTML report of the
# database of a large generated combined log, built with the profile
# examples/apache_combined.cfg. Reports the time of the whole report, the
# number of pages, the slowest pages and the peak memory of the run.
#
#   bench/generate_html_bench.sh [LINES]
#
# LINES defaults to 1000000. Environment: SEED (default 7), LINES_PER_DAY
# (default 20000), JOBS (build jobs; default: the number of processors),
# KEEP=1 keeps the work directory. Builds a release binary and the log
# generator in build-bench (bench/combined_log_setup.sh, shared with
# bench/create_database_bench.sh). The
# report runs on one core (taskset -c 0 when taskset is there).
#
# A page's time is the time between its "Generating page" line (verbose
# letter s) and the next one (or the end of the run for the last page).
set -euo pipefail
cd "$(dirname "$0")/.."

BENCH_TOOLS="/usr/bin/time python3"
. bench/combined_log_setup.sh "$@"
PIN=()
if command -v taskset >/dev/null; then PIN=(taskset -c 0); fi
cp build-bench/vendrix "$WORK/"
cp examples/apache_combined.cfg "$WORK/apache_combined.cfg"

echo "== create_database"
start=$(date +%s.%N)
if ! "$WORK/vendrix" -rfcf "$WORK/apache_combined.cfg" -cm create_database > "$WORK/build.txt" 2>&1; then
  echo "bench: create_database failed:" >&2
  sed -n 1,20p "$WORK/build.txt" >&2
  exit 1
fi
echo "   $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f s", e - s }')"

echo "== generate_html_files"
# Each output line is stamped with the seconds since the start, as it arrives.
status=0
/usr/bin/time -v -o "$WORK/time.txt" "${PIN[@]}" \
  "$WORK/vendrix" -rfcf "$WORK/apache_combined.cfg" -cm generate_html_files \
  -ghtd "$WORK/report/" -v es -upb false 2>&1 |
  python3 -u -c '
import sys, time
start = time.monotonic()
for line in sys.stdin:
    sys.stdout.write("%.6f %s" % (time.monotonic() - start, line))
print("%.6f END" % (time.monotonic() - start))
' > "$WORK/pages.txt" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '^[0-9.]* END$' "$WORK/pages.txt" ||
   [ ! -f "$WORK/report/index.html" ]; then
  echo "bench: generate_html_files failed:" >&2
  sed -n 1,20p "$WORK/pages.txt" >&2
  exit 1
fi

wall="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt")"
cpu_user="$(sed -n 's/.*User time (seconds): //p' "$WORK/time.txt")"
cpu_system="$(sed -n 's/.*System time (seconds): //p' "$WORK/time.txt")"
peak="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")"
pages="$(find "$WORK/report" -maxdepth 1 -name '*.html' ! -name index.html | wc -l)"
images="$(find "$WORK/report" -name '*.gif' | wc -l)"
echo "   wall $wall, cpu $(awk -v u="$cpu_user" -v s="$cpu_system" 'BEGIN { printf "%.2f", u + s }') s," \
     "peak $(awk -v p="$peak" 'BEGIN { printf "%.1f", p / 1024 }') MB, $pages pages, $images images"

# The page lines: "<stamp> ... Generating page (<description>)"; a
# description may run over several lines, so a page starts at each line that
# holds "Generating page".
python3 - "$WORK/pages.txt" <<'EOF'
import sys
pages = []
end = None
with open(sys.argv[1]) as f:
    for line in f:
        stamp, _, text = line.partition(" ")
        if text.strip() == "END":
            end = float(stamp)
        elif "Generating page" in text:
            pages.append([float(stamp), text.strip()])
        elif pages:
            pages[-1][1] += " " + text.strip()
if not pages or end is None:
    sys.exit("bench: no page lines")
times = []
for i, (stamp, text) in enumerate(pages):
    following = pages[i + 1][0] if i + 1 < len(pages) else end
    times.append((following - stamp, text))
times.sort(reverse=True)
total = sum(t for t, _ in times)
print("   %d pages in %.2f s of page time; slowest pages:" % (len(times), total))
for t, text in times[:5]:
    print("   %8.1f ms  %s" % (t * 1000, text[:150]))
EOF
