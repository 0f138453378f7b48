# Shared set-up of the benchmarks on a generated combined log, sourced by
# them from the source tree's top directory with the script's arguments:
#
#   . bench/combined_log_setup.sh "$@"  (then TOOLS checked, $BENCH_BUILD made)
#
# Sets LINES (the first argument, default 1000000), SEED (default 7),
# LINES_PER_DAY (default 20000), JOBS (build jobs, default the number of
# processors), BENCH_BUILD (the release build tree, default build-bench) and
# WORK (a new temporary directory, removed at exit unless KEEP=1); checks
# that cmake, ninja and the tools named in BENCH_TOOLS are there; builds a
# release vendrix and the log generator in $BENCH_BUILD; and writes the log
# to $WORK/access_log.
LINES="${1:-1000000}"
SEED="${SEED:-7}"
LINES_PER_DAY="${LINES_PER_DAY:-20000}"
JOBS="${JOBS:-$(nproc)}"
BENCH_BUILD="${BENCH_BUILD:-build-bench}"

for tool in cmake ninja ${BENCH_TOOLS:-}; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S . -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_TESTS=ON >/dev/null
cmake --build "$BENCH_BUILD" -j "$JOBS" --target vendrix make_combined_log >/dev/null

WORK="$(mktemp -d)"
if [ "${KEEP:-0}" != 1 ]; then trap 'rm -rf "$WORK"' EXIT; fi

echo "== Generating $LINES lines (seed $SEED, about $LINES_PER_DAY a day)"
"$BENCH_BUILD"/make_combined_log "$LINES" "$SEED" 2026-01-01 "$LINES_PER_DAY" > "$WORK/access_log"
