#!/usr/bin/env bash
# Builds the project (Release) and runs its main job on the bundled example survey:
# import, synchronization and export to CSV, project file, GPX and GSF in out/example/; then
# fits the GSF's spectra into concentrations (CSV), draws the survey track and a spectrum, and
# writes the survey's maps (GeoTIFFs, pictures, ternary image, GeoPackage) in out/example/maps/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --build
# A folder of its own: scripts/test.sh builds build/release with tests and benchmarks, and
# sharing one folder would reconfigure and rebuild it at every switch.
bin="$root/build/run"
"$root/scripts/build.sh" "$bin" -DCMAKE_BUILD_TYPE=Release -DQDAT_TESTS=OFF -DQDAT_BENCH=OFF -DQDAT_TOOLS=OFF
out="$root/out/example"
mkdir -p "$out"
"$bin/qdat_parser" "$root/examples/survey.json" -t "$root/examples/survey.parser" \
  -o "$out/survey.csv" "$out/survey.okp" "$out/survey.gpx" "$out/survey.gsf"
gsf="$bin/qdat_gsf"
"$gsf" fit "$out/survey.gsf" -o "$out/survey_concentrations.csv" -q
"$gsf" plot "$out/survey.gsf" -o "$out/survey_track.svg" -q
"$gsf" plot "$out/survey.gsf" -o "$out/survey_spectrum.svg" -s 0-59 -q
rm -rf "$out/maps"
"$gsf" map "$out/survey.gsf" -o "$out/maps" -q
echo "Outputs: $out/survey.csv, $out/survey.okp, $out/survey.gpx, $out/survey.gsf,"
echo "         $out/survey_concentrations.csv, $out/survey_track.svg, $out/survey_spectrum.svg,"
echo "         $out/maps/ (ternary.png, 232-Th.tif, DoseRate.png, points.gpkg, ...)"
