#!/usr/bin/env bash
# Checks that every library uses only the layers below it (CMakeLists.txt,
# vx_layer): no source or header of src/<layer>/ includes a header of a layer
# it may not use, and no library refers to a symbol that only such a layer
# defines. Reads BUILD_DIR/layers.txt (lines "layer: the layers it may use")
# and the built libraries BUILD_DIR/libvx_<layer>.a. Prints each offence and
# exits 1 when there is one.
#
#   scripts/check_layers.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:?usage: scripts/check_layers.sh BUILD_DIR}"
LAYERS="$BUILD_DIR/layers.txt"
[ -f "$LAYERS" ] || { echo "check_layers: $LAYERS is missing (run cmake first)" >&2; exit 2; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

layers=()
while IFS=: read -r layer _; do
  [ -n "$layer" ] && layers+=("$layer")
done < "$LAYERS"

# Includes: every '#include "<folder>/..."' of src/<layer>/, as
# "layer<TAB>file:line<TAB>folder".
for layer in "${layers[@]}"; do
  [ -d "src/$layer" ] || continue
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' \
      src/"$layer"/*.h src/"$layer"/*.cc 2>/dev/null |
    sed -E 's/^([^:]+:[0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+)\/.*/\1\t\2/' |
    awk -v layer="$layer" '{ print layer "\t" $0 }' >> "$WORK/includes" || true
done

# Symbols: the strong definitions of every library ("symbol<TAB>layer") and
# the undefined references ("symbol<TAB>layer<TAB>object").
for layer in "${layers[@]}"; do
  lib="$BUILD_DIR/libvx_$layer.a"
  [ -f "$lib" ] || { echo "check_layers: $lib is missing (build first)" >&2; exit 2; }
  nm --defined-only -g "$lib" 2>/dev/null |
    awk -v layer="$layer" 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 "\t" layer }' >> "$WORK/defined"
  nm -u -A "$lib" 2>/dev/null |
    awk -v layer="$layer" '{ n = split($1, p, ":"); print $NF "\t" layer "\t" p[n - 1] }' \
      >> "$WORK/undefined"
done
touch "$WORK/includes"

awk -F'\t' '
  FILENAME == ARGV[1] {
    split($0, kv, ":")
    allowed[kv[1]] = " " kv[1] " " kv[2] " "
    next
  }
  FILENAME == ARGV[2] { owner[$1] = owner[$1] " " $2; next }
  function may(layer, other) { return index(allowed[layer], " " other " ") > 0 }
  function uses(layer) { u = allowed[layer]; gsub(/^ +| +$/, "", u); gsub(/ +/, " ", u); return u }
  FILENAME == ARGV[3] {
    if (($3 in allowed) && !may($1, $3)) {
      print $2 ": " $1 " includes a header of " $3 "; " $1 " may use: " uses($1)
    }
    next
  }
  ($1 in owner) {
    n = split(owner[$1], owners, " ")
    ok = 0
    for (i = 1; i <= n; i++) if (may($2, owners[i])) ok = 1
    if (!ok) {
      o = substr(owner[$1], 2)
      print "libvx_" $2 ".a(" $3 "): " $2 " uses " $1 " of " o "; " $2 " may use: " uses($2)
    }
  }' "$LAYERS" "$WORK/defined" "$WORK/includes" "$WORK/undefined" |
  sort -u | c++filt > "$WORK/offences"

if [ -s "$WORK/offences" ]; then
  cat "$WORK/offences" >&2
  echo "check_layers: $(wc -l < "$WORK/offences") uses of a layer above the user" >&2
  exit 1
fi
echo "check_layers: every library uses only the layers below it"
