#!/usr/bin/env bash
# Load on the HTTP pipeline from a second process: wrk against /health and a
# memoised-style read route with 16 connections, on a throwaway database.
# Prints requests/s, p99 latency and errors; the last lines are one figure each.
set -euo pipefail
build=${1:-build}
exe="$build/tarnhollow-backend"
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(( 20000 + RANDOM % 20000 ))
HOME="$work" TARNHOLLOW_API_PORT=$port TARNHOLLOW_LOG_DIR="$work/logs" "$exe" 2>/dev/null &
pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.1
done
run() {  # name path
  local out
  out=$(wrk -t4 -c16 -d5s --latency "http://127.0.0.1:$port$2")
  echo "$out" >&2
  local rps p99 errors
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1=="99%" {print $2}')
  errors=$(echo "$out" | awk '/Non-2xx/ {print $5} /Socket errors/ {print "socket"}' | head -1)
  echo "http_${1}_requests_per_s ${rps}"
  echo "http_${1}_p99 ${p99}"
  echo "http_${1}_errors ${errors:-0}"
}
run health /health
run db_current /db/current
