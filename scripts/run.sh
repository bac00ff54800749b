#!/usr/bin/env bash
# Builds the project (Release) and runs its main job on the bundled example data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
# The program does not exist yet: until it does, this runs the test binary's smoke case.
"$root/build/release/qdat_tests" --gtest_filter='Smoke.*'
