#!/usr/bin/env bash
# Parse cost of directory answers, normal and hostile shapes, up to the 4 MiB size cap, parsed in
# slices as the app does. Writes the table to docs/benchmarks/directory.md.
set -euo pipefail
REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$REPO/build}" && pwd)"
OUT="$REPO/docs/benchmarks/directory.md"
ninja -C "$BUILD" directory_bench_driver >/dev/null
table="$("$BUILD/bench/directory_bench_driver" 64 1024 4096)"
{
  echo "# Directory parse cost"
  echo
  echo "Made by \`bench/directory_bench.sh\` on $(date -u +%F): $(nproc) cores (shared), $(uname -m)."
  echo "Each answer is parsed as the app parses it: a linear shape check, then the XML reader in"
  echo "slices of about 64 KiB per turn of the event loop. Best of three runs."
  echo
  echo "- parse ms: from the first slice to the result; the GUI thread is busy only during slices."
  echo "- longest slice ms: the longest the event loop waits for one turn (signals, input, timers)."
  echo
  echo "$table"
} >"$OUT"
cat "$OUT"
