#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks use.
# Idempotent: packages already present are skipped; runs non-interactively.
set -euo pipefail

PACKAGES=(
  build-essential g++ make cmake ninja-build pkg-config git ca-certificates tzdata
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libcpp-httplib-dev libcurl4-openssl-dev
  libspdlog-dev libfmt-dev libpcre2-dev libarchive-dev libpugixml-dev
  zlib1g-dev libssl-dev uuid-dev libhowardhinnant-date-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev libfuzzer-14-dev
  curl wrk zip p7zip-full jq time
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
