#!/usr/bin/env bash
# Runs every benchmark program of the build tree; each prints its figures last.
set -euo pipefail
build=${1:-build}
status=0
for prog in "$build"/bench/bench_*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog")"
  "$prog" || status=1
done
exit $status
