#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 20), seeded from a few corpus files.
# Exits non-zero when a target crashes (the crashing input is left in
# build-fuzz/artifacts/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
secs=${FUZZ_SECONDS:-20}
jobs=${JOBS:-3}
corpus=${TH_CORPUS_DIR:-$root/../shared/corpus}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTH_BUILD_FUZZ=ON -DTH_BUILD_TESTS=OFF -DTH_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer" >/dev/null
targets=(fuzz_family_parsers fuzz_standalone_parsers fuzz_ohh_document)
ninja -C "$build" -j "$jobs" "${targets[@]}"

# Seeds: small corpus files of the sites each target reads (none when the
# corpus folder is absent; libFuzzer then starts from nothing).
seed_files() {
  local dirs=("$@")
  for d in "${dirs[@]}"; do
    [ -d "$corpus/$d" ] || continue
    # sed reads to the end: head would leave sort writing into a closed pipe,
    # which pipefail turns into a silent exit of the whole script.
    find "$corpus/$d" -type f -name '*.txt' -size -20k | sort | sed -n '1,4p'
    find "$corpus/$d" -type f -name '*.xml' -size -20k | sort | sed -n '1,2p'
  done
}

mkdir -p "$build/artifacts"
status=0
for t in "${targets[@]}"; do
  work=$(mktemp -d "${TMPDIR:-/tmp}/th-fuzz-$t-XXXXXX")
  seeds=$(mktemp -d "${TMPDIR:-/tmp}/th-seeds-$t-XXXXXX")
  case $t in
    fuzz_family_parsers) seed_files gg pokerstars wpn winamax pokerbros | while read -r f; do cp "$f" "$seeds/"; done ;;
    fuzz_standalone_parsers) seed_files 888 partypoker ipoker | while read -r f; do cp "$f" "$seeds/"; done ;;
    fuzz_ohh_document) printf '{"ohh":{"network_name":"n","site_name":"s","game_type":"Holdem","table_name":"","table_size":0,"game_number":"1","start_date_utc":"2020-01-01T00:00:00","currency":"USD","bet_limit":{"bet_type":"NL"},"dealer_seat":0,"players":[],"rounds":[]}}' > "$seeds/min.json" ;;
  esac
  echo "== $t (${secs}s)"
  if ! "$build/fuzz/$t" -max_total_time="$secs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$work" "$seeds" 2>&1 | tail -n 25; then
    echo "$t: FAILED"
    status=1
  fi
  rm -rf "$work" "$seeds"
done
exit $status
