#!/usr/bin/env bash
# Installs what is needed, builds a release binary and runs the program's main
# job end to end on the bundled sample: a fresh installation in a temporary
# directory builds a database from data/sample/access_log with the profile
# examples/apache_combined.cfg, answers a get_hits query with the totals of
# hits, page views, bandwidth and visitors, and writes the whole static HTML
# report of the database into a folder whose path it prints last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_TESTS=OFF
cmake --build build-release -j "$(nproc)"

WORK="$(mktemp -d)"
cp build-release/vendrix "$WORK/"
# The program works in its own directory: the profile's log source
# "access_log" is the file beside the program, and the database goes to
# VedEduvevuzAzav/Databases/apache_combined there.
cp data/sample/access_log "$WORK/access_log"
cp examples/apache_combined.cfg "$WORK/apache_combined.cfg"
echo "== Installation in $WORK; sample log of $(wc -l < "$WORK/access_log") lines"

echo "== vendrix -rfcf apache_combined.cfg -cm create_database"
if ! "$WORK/vendrix" -rfcf "$WORK/apache_combined.cfg" -cm create_database; then
  echo "demo: create_database failed (see the message above)" >&2
  exit 1
fi
echo "== Database directory"
du -sh "$WORK/VedEduvevuzAzav/Databases/apache_combined"

echo "== vendrix -rfcf apache_combined.cfg -gh true"
"$WORK/vendrix" -rfcf "$WORK/apache_combined.cfg" -gh true

echo "== Task log"
cat "$WORK/VedEduvevuzAzav/TaskLog"

REPORT="$WORK/report"
echo "== vendrix -rfcf apache_combined.cfg -cm generate_html_files -ghtd $REPORT/"
if ! "$WORK/vendrix" -rfcf "$WORK/apache_combined.cfg" -cm generate_html_files \
     -ghtd "$REPORT/"; then
  echo "demo: generate_html_files failed (see the message above)" >&2
  exit 1
fi
PAGES="$(find "$REPORT" -maxdepth 1 -name '*.html' ! -name index.html | wc -l)"
IMAGES="$(find "$REPORT" -name '*.gif' | wc -l)"
echo "== Static report: $PAGES pages and $IMAGES images; open $REPORT/index.html"
echo "$REPORT"
