#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   scripts/setup.sh          everything: the programs, tests, benchmarks, fuzzing, the package
#   scripts/setup.sh --build    only what building and running the two programs needs
#   scripts/setup.sh --package  that and what making and checking the .deb needs
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libpcre2-dev libsimdjson-dev librsvg2-dev
          libgmt-dev gmt libgdal-dev)
if [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev man-db)
elif [ "${1:-}" != "--build" ]; then
  # Tests and benchmarks; clang for the fuzz targets; xmllint and rsvg-convert check the
  # outputs, gdalinfo, ogrinfo and GDAL's Python bindings the maps; groff and man-db check the
  # manual pages; dpkg-dev gives the .deb its dependencies.
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev libxml2-utils
             librsvg2-bin groff-base man-db dpkg-dev gdal-bin python3-gdal)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
