#!/usr/bin/env bash
# Builds the project and runs every test (the README's test command).
#   scripts/test.sh             Release build in build/release
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build/asan
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build/asan"
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DQDAT_SANITIZE=ON -DQDAT_BENCH=OFF
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
else
  dir="$root/build/release"
  "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release
fi
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
