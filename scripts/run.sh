#!/usr/bin/env bash
# Builds the project (Release) and runs its main job on the bundled example survey:
# import, synchronization and export to CSV, project file, GPX and GSF in out/example/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release
out="$root/out/example"
mkdir -p "$out"
"$root/build/release/qdat_parser" "$root/examples/survey.json" -t "$root/examples/survey.parser" \
  -o "$out/survey.csv" "$out/survey.okp" "$out/survey.gpx" "$out/survey.gsf"
echo "Outputs: $out/survey.csv, $out/survey.okp, $out/survey.gpx, $out/survey.gsf"
