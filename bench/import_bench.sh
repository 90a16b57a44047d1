#!/usr/bin/env bash
# End-to-end import benchmark: generated hands imported by the real program's
# `import` subcommand into a fresh database, once from a folder of files and
# once from a .zip of the same files, then the folder again (every hand a
# duplicate). Prints hands/s end to end, peak memory (RSS), database bytes per
# hand and the re-import speed-up.
#
#   bench/import_bench.sh [BUILD_DIR] [HANDS] [--with-node-facts]
#
# BUILD_DIR defaults to "build", HANDS to 200000. Without --with-node-facts the
# import leaves decision facts to be built later (--no-node-facts), which is
# what the hands/s target is about. Generated hands are kept between runs in
# $TH_BENCH_DATA (default /tmp/tarnhollow-import-bench).
set -euo pipefail
build=${1:-build}
hands=${2:-200000}
facts_flag=--no-node-facts
[ "${3:-}" = "--with-node-facts" ] && facts_flag=

exe="$build/tarnhollow-backend"
gen="$build/tools/hhgen/hhgen"
for f in "$exe" "$gen"; do
  [ -x "$f" ] || { echo "missing $f (build tarnhollow-backend and hhgen first)" >&2; exit 1; }
done
for t in zip jq /usr/bin/time; do
  command -v "$t" > /dev/null || { echo "missing tool: $t" >&2; exit 1; }
done

data=${TH_BENCH_DATA:-/tmp/tarnhollow-import-bench}
src="$data/hands-$hands"
if [ ! -f "$src/.complete" ]; then
  rm -rf "$src"
  "$gen" --site pokerstars --hands "$hands" --players 2000 --seed 7 --out "$src" > /dev/null
  touch "$src/.complete"
fi
if [ ! -f "$src.zip" ]; then
  (cd "$src" && zip -q -r "$src.zip.tmp" . -i '*.txt') && mv "$src.zip.tmp" "$src.zip"
fi

work=$(mktemp -d /tmp/tarnhollow-import-run.XXXXXX)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" TARNHOLLOW_LOG_DIR="$work/logs"
mkdir -p "$HOME"

# run NAME SOURCE DB: imports SOURCE into DB; sets secs, rss_mb, rec.
run() {
  local name=$1 source=$2 db=$3
  TARNHOLLOW_ARCHIVE_DIR="$work/archive-$name" /usr/bin/time -v -o "$work/$name.time" \
    "$exe" import "$source" --db "$db" --json $facts_flag > "$work/$name.json"
  rec="$work/$name.json"
  [ "$(jq -r .status "$rec")" = done ] || { echo "$name import failed: $(cat "$rec")" >&2; exit 1; }
  secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0;
         for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/$name.time")
  rss_mb=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/$name.time")
}

report() {
  local name=$1 db=$2
  local imported dups rate size
  imported=$(jq .imported "$rec")
  dups=$(jq .duplicates "$rec")
  rate=$(awk -v h="$hands" -v s="$secs" 'BEGIN {printf "%.0f", h / s}')
  size=$(stat -c %s "$db")
  printf '%-10s %8d hands  %7.1f s  %7s hands/s  peak %5s MB  imported %d  duplicates %d  %s bytes/hand\n' \
    "$name" "$hands" "$secs" "$rate" "$rss_mb" "$imported" "$dups" \
    "$(awk -v b="$size" -v h="$hands" 'BEGIN {printf "%.0f", b / h}')"
  # Where the single writer's time went (the job's own log line).
  grep -h "database opened in" "$TARNHOLLOW_LOG_DIR"/backend.log | tail -1 | sed 's/.*: database/           database/'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)  cpus: $(nproc)  node facts: ${facts_flag:-built}"
run folder "$src" "$work/folder.db"
folder_secs=$secs
report folder "$work/folder.db"
run zip "$src.zip" "$work/zip.db"
report zip "$work/zip.db"
run reimport "$src" "$work/folder.db"
report reimport "$work/folder.db"
awk -v a="$folder_secs" -v b="$secs" 'BEGIN {printf "re-import speed-up: %.1fx\n", a / b}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
