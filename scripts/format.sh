#!/usr/bin/env bash
# Formats the C++ files of src/, tests/ and bench/ in place with the
# .clang-format at the top of the tree (clang-format 14, Debian package
# clang-format; another version may format differently).
#   scripts/format.sh           rewrites every file that differs
#   scripts/format.sh --check   changes nothing; names each file that differs
#                               and exits non-zero when there is one
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
case "${1:-}" in
  "") mode=(-i) ;;
  --check) mode=(--dry-run --Werror) ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "$0: $CLANG_FORMAT not found (apt-get install clang-format)" >&2
  exit 2
fi
# xargs exits non-zero when any clang-format run does; with --check each
# difference is reported as a warning naming the file and line.
find src tests bench -type f \( -name '*.cc' -o -name '*.h' \) -print0 | sort -z |
  xargs -0 -r -P 4 -n 40 "$CLANG_FORMAT" --style=file "${mode[@]}"
