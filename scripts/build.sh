#!/usr/bin/env bash
# Usage: scripts/build.sh BUILD_DIR [cmake options...]  -- configures (once) and builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja -DQDAT_WERROR=ON "$@" >/dev/null
cmake --build "$dir"
