#!/usr/bin/env bash
# Drives the built-in web server with wrk (Debian package "wrk") on loopback:
# a keep-alive GIF from WebServerRoot, and the sample profile's statistics
# page. Usage: bench/web_server_bench.sh [build-dir]   (a release build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build-release}"
[ -x "$BUILD/vendrix" ] || { echo "build $BUILD/vendrix first (Release)"; exit 1; }
command -v wrk >/dev/null || { echo "install wrk (scripts/install-deps.sh)"; exit 1; }
WORK="$(mktemp -d)"
trap 'touch "$WORK/VedEduvevuzAzav/IPC/Terminate"; sleep 3; rm -rf "$WORK"' EXIT
cp "$BUILD/vendrix" "$WORK/"
cp data/sample/access_log "$WORK/"
mkdir -p "$WORK/VedEduvevuzAzav/Configs" "$WORK/VedEduvevuzAzav/WebServerRoot/picts"
cp examples/apache_combined.cfg "$WORK/VedEduvevuzAzav/Configs/apache_combined"
python3 -c "import sys; sys.stdout.buffer.write(b'GIF89a' + bytes(1000))" \
  > "$WORK/VedEduvevuzAzav/WebServerRoot/picts/bench.gif"
# A password exists (the server is then not in first-use mode); it binds the
# address given with -sh, here loopback.
python3 -c "import crypt; print(crypt.crypt('bench', crypt.mksalt(crypt.METHOD_SHA512)), end='')" \
  > "$WORK/VedEduvevuzAzav/AdminPassword" 2>/dev/null
( cd "$WORK" && ./vendrix -rfcf apache_combined -cm create_database >/dev/null )
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
THREADS=$(nproc)
( cd "$WORK" && ./vendrix -ws t -sh 127.0.0.1 -wsp "$PORT" -mnot "$THREADS" >/dev/null 2>&1 & )
for _ in $(seq 100); do [ -f "$WORK/VedEduvevuzAzav/IPC/URL" ] && break; sleep 0.1; done
echo "== keep-alive GIF, $THREADS workers"
wrk -t4 -c32 -d10s -H "Connection: Keep-Alive" "http://127.0.0.1:$PORT/picts/bench.gif"
echo "== statistics page of the sample profile"
wrk -t4 -c16 -d10s "http://127.0.0.1:$PORT/?view+apache_combined"
