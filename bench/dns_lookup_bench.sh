#!/usr/bin/env bash
# Benchmark of host-name look-ups during create_database: a combined log of
# LINES lines (default 100000) whose host field holds ADDRESSES distinct IP
# numbers (default 10000), built with the profile examples/apache_combined.cfg
# once with look_up_ip_numbers off and once on, against a DNS server on
# loopback (dnsmasq answering PTR records for every other address from a
# hosts file; the rest fail). The run with look-ups starts without a cache.
# Prints both times and their ratio; exits 1 when look-ups more than double
# the time.
#
#   bench/dns_lookup_bench.sh [LINES] [ADDRESSES]
#
# Environment: JOBS (build jobs; default: the number of processors), KEEP=1
# keeps the work directory. Builds a release binary in build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."

LINES="${1:-100000}"
ADDRESSES="${2:-10000}"
JOBS="${JOBS:-$(nproc)}"

for tool in cmake ninja /usr/sbin/dnsmasq awk; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVENDRIX_TESTS=ON >/dev/null
cmake --build build-bench -j "$JOBS" --target vendrix make_combined_log >/dev/null

WORK="$(mktemp -d)"
DNS_PID=""
cleanup() {
  if [ -n "$DNS_PID" ]; then kill "$DNS_PID" 2>/dev/null || true; wait "$DNS_PID" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT

echo "== Generating $LINES lines with $ADDRESSES distinct IP numbers"
build-bench/make_combined_log "$LINES" 7 2026-01-01 20000 |
  awk -v n="$ADDRESSES" '{ i = (NR * 7919) % n; $1 = "10." int(i / 65536) "." int(i / 256) % 256 "." i % 256; print }' \
  > "$WORK/access_log"
awk -v n="$ADDRESSES" 'BEGIN { for (i = 0; i < n; i += 2)
  printf "10.%d.%d.%d host%d.bench.test\n", int(i / 65536), int(i / 256) % 256, i % 256, i }' > "$WORK/hosts"
echo "   $(cut -d' ' -f1 "$WORK/access_log" | sort -u | wc -l) distinct addresses"

PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
/usr/sbin/dnsmasq -k --conf-file=/dev/null --no-hosts --addn-hosts="$WORK/hosts" \
  --listen-address=127.0.0.1 --bind-interfaces --port="$PORT" --pid-file="$WORK/dnsmasq.pid" \
  --user=root --no-resolv --cache-size=10000 &
DNS_PID=$!
for _ in $(seq 100); do [ -s "$WORK/dnsmasq.pid" ] && break; sleep 0.05; done

# One create_database in a fresh installation; prints the seconds it took.
run() {
  local name="$1"; shift
  local dir="$WORK/$name"
  mkdir -p "$dir"
  cp build-bench/vendrix "$dir/"
  ln -s "$WORK/access_log" "$dir/access_log"
  local start end
  start="$(date +%s.%N)"
  if ! "$dir/vendrix" -rfcf "$PWD/examples/apache_combined.cfg" -cm create_database "$@" \
      > "$dir/output.txt" 2>&1; then
    echo "bench: create_database ($name) failed:" >&2
    sed -n 1,20p "$dir/output.txt" >&2
    exit 1
  fi
  end="$(date +%s.%N)"
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f\n", e - s }'
}

echo "== create_database, $LINES lines"
OFF="$(run lookups-off -luin false)"
ON="$(run lookups-on -luin true -ds "127.0.0.1:$PORT")"
# The host field keeps two levels of a name, so ".bench.test" shows that
# names came from the server.
NAMED="$("$WORK/lookups-on/vendrix" -rfcf "$PWD/examples/apache_combined.cfg" -ps true hostname 2>&1 |
         grep -c '\.bench\.test$' || true)"
awk -v off="$OFF" -v on="$ON" -v named="$NAMED" 'BEGIN {
  printf "look-ups off %8.2f s\nlook-ups on  %8.2f s   (names from DNS in the database: %s)\nratio        %8.2f\n",
         off, on, (named > 0 ? "yes" : "NO"), (off > 0 ? on / off : 0)
  if (named == 0) exit 1
  exit (on > 2 * off) ? 1 : 0 }'
