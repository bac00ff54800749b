#!/usr/bin/env bash
# qdat_gsf map on the GSF of the 100 MB survey (fit results stored), against GMT alone making
# the same grids: for each grid of the map set, `gmt blockmedian | gmt surface` with the grid's
# region, cell and tension on the same spectra's projected positions and values, two grids at a
# time (as many as cores given). Both run N times on the same cores (taskset), interleaved
# (map, GMT, map, GMT, ...); prints the medians of wall time and their ratio (target: at most
# 1.3). With --baseline DIR (a build folder of an earlier version) its qdat_gsf map runs in the
# same rounds as well.
# Usage: bench/gsftool/map.sh [--repeat N] [--cores A,B] [--baseline DIR] [--gsf FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/map-bench"
repeat=5
cores=0,1
baseline=
gsf=
while (($#)); do
  case $1 in
    --repeat) repeat=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --gsf) gsf=$2; shift 2 ;;
    *) echo "Unknown option $1" >&2; exit 2 ;;
  esac
done
ncores=$(tr ',' '\n' <<<"$cores" | wc -l)
mkdir -p "$work"
if [ -z "$gsf" ]; then
  gsf="$work/survey.gsf"
  if [ ! -f "$gsf" ]; then
    "$build/qdat_survey_sim" --size-mb 100 --seed 1 -o "$work/survey.json"
    "$build/qdat_parser" "$work/survey.json" -o "$gsf" -q >/dev/null
    "$build/qdat_gsf" fit "$gsf" -o "$work/fit.csv" -w -q
    rm -f "$work/survey.json"
  fi
fi

# The grids' inputs, once: each grid's positions (in its system) and values from the points,
# its region and cell from the GeoTIFF.
rm -rf "$work/maps" "$work/gmt"
mkdir -p "$work/gmt"
"$build/qdat_gsf" map "$gsf" -o "$work/maps" -j "$ncores" -q
/usr/bin/python3 - "$work/maps" "$work/gmt" >"$work/gmt/regions.txt" <<'EOF'
import array, glob, math, os, re, sys
from osgeo import gdal, ogr, osr
maps, out = sys.argv[1], sys.argv[2]
source = ogr.Open(os.path.join(maps, "points.gpkg"))  # kept open while its layer is read
points = source.GetLayer("spectra")
definition = points.GetLayerDefn()
names = [definition.GetFieldDefn(i).GetName() for i in range(definition.GetFieldCount())]
rows = [(f.GetGeometryRef().GetX(), f.GetGeometryRef().GetY(), [f.GetField(n) for n in names]) for f in points]
stem = lambda n: re.sub(r"[^A-Za-z0-9._-]", "_", n)
for tif in sorted(glob.glob(os.path.join(maps, "*.tif"))):
    layer = os.path.basename(tif)[:-4]
    if layer == "ternary":
        continue
    d = gdal.Open(tif)
    t = d.GetGeoTransform()
    srs = osr.SpatialReference(wkt=d.GetProjection())
    wgs = osr.SpatialReference()
    wgs.ImportFromEPSG(4326)
    for s in (srs, wgs):
        s.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    xy = osr.CoordinateTransformation(wgs, srs).TransformPoints([(r[0], r[1]) for r in rows])
    # A fit result named as a grid column is the field "<name> (fit)".
    fields = [i for i, n in enumerate(names) if stem(n) == layer + "__fit_"] or \
             [i for i, n in enumerate(names) if stem(n) == layer]
    xyz = array.array("d")
    for (x, y, *_), r in zip(xy, rows):
        v = r[2][fields[0]]
        if v is not None and math.isfinite(v):
            xyz.extend((x, y, v))
    with open(os.path.join(out, layer + ".bin"), "wb") as f:
        xyz.tofile(f)
    cell = t[1]
    west, north = t[0] + cell / 2, t[3] - cell / 2
    east, south = west + (d.RasterXSize - 1) * cell, north - (d.RasterYSize - 1) * cell
    print("%s -R%.10g/%.10g/%.10g/%.10g -I%.10g" % (layer, west, east, south, north, cell))
EOF
tension=$(sed -n 's/.*kTension = \([0-9.]*\);.*/\1/p' "$root/src/gsftool/gsftool_map.h")
grids=$(wc -l <"$work/gmt/regions.txt")

# GMT alone: every grid of the set, $ncores at a time, from a script of its own.
cat >"$work/gmt/alone.sh" <<EOF
cd "$work/gmt" && xargs -P $ncores -L 1 sh -c \
  'gmt blockmedian "\$1" "\$2" -bi3d -bo3d "\$0.bin" --GMT_HISTORY=false |
   gmt surface "\$1" "\$2" -T$tension -bi3d -G"\$0.nc" --GMT_HISTORY=false' <regions.txt
EOF
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "wall cpu" in seconds, and the page faults (this host's kernel time goes mostly to them).
wall() { /usr/bin/time -f "%e %U %S %R" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ print $1, $2 + $3, $4 }'; }

echo "$grids grids of $(sed -n 1p "$work/gmt/regions.txt" | cut -d' ' -f2-) (tension $tension); $repeat rounds on cores $cores"
times=$(for ((i = 0; i < repeat; i++)); do
  rm -rf "$work/maps"
  echo "M $(wall taskset -c "$cores" "$build/qdat_gsf" map "$gsf" -o "$work/maps" -j "$ncores" -q)"
  echo "G $(wall taskset -c "$cores" sh "$work/gmt/alone.sh")"
  if [ -n "$baseline" ]; then
    rm -rf "$work/maps-base"
    echo "B $(wall taskset -c "$cores" "$baseline/qdat_gsf" map "$gsf" -o "$work/maps-base" -j "$ncores" -q)"
  fi
done)
echo "$times" | awk '{ printf "  round %s: wall %s s, cpu %s s, %s page faults\n", $1, $2, $3, $4 }'
med() { awk -v k="$1" -v c="$2" '$1 == k { print $c }' <<<"$times" | median; }
awk -v m="$(med M 2)" -v g="$(med G 2)" -v mc="$(med M 3)" -v gc="$(med G 3)" 'BEGIN {
  printf "map set: wall %.2f s, cpu %.2f s; GMT alone: wall %.2f s, cpu %.2f s; map / GMT: wall %.2f (target 1.3), cpu %.2f\n",
         m, mc, g, gc, m / g, mc / gc }'
if [ -n "$baseline" ]; then
  awk -v m="$(med M 2)" -v b="$(med B 2)" -v mc="$(med M 3)" -v bc="$(med B 3)" 'BEGIN {
    printf "baseline map set: wall %.2f s (x %.2f of this one), cpu %.2f s (x %.2f)\n", b, b / m, bc, bc / mc }'
  awk -v m="$(med M 4)" -v b="$(med B 4)" 'BEGIN { printf "page faults: map set %d, baseline %d (x %.2f)\n", m, b, b / m }'
fi
