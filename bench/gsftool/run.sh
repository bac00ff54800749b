#!/usr/bin/env bash
# qdat_gsf on the GSF of the 100 MB survey: "fit" (all rows, CSV written), and "plot" (track
# coloured by a column of the grid, and by the fitted potassium) on it and on a GSF of 50000
# rows, each run N times on two cores (taskset, as on the target machine). Prints the medians
# of wall and CPU time, and for fit the rows per second per core against the target of 20000
# (by wall time over the cores, and by CPU time, which the other work on a shared machine
# does not inflate).
# Usage: bench/gsftool/run.sh [--repeat N] [--cores A,B]     (default 5 runs on cores 0,1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/gsftool-bench"
repeat=5
cores=0,1
while (($#)); do
  case $1 in
    --repeat) repeat=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    *) echo "Unknown option $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DQDAT_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target qdat_survey_sim qdat_parser qdat_gsf
mkdir -p "$work"
if [ ! -f "$work/survey.gsf" ]; then
  "$build/qdat_survey_sim" --size-mb 100 --seed 1 -o "$work/survey.json"
  "$build/qdat_parser" "$work/survey.json" -o "$work/survey.gsf" -q >/dev/null
fi
if [ ! -f "$work/rows50000.gsf" ]; then
  # About a fifth of the spectra fall into the turns, which are not recorded.
  "$build/qdat_survey_sim" -n 63300 --seed 2 -o "$work/rows50000.json"
  "$build/qdat_parser" "$work/rows50000.json" -o "$work/rows50000.gsf" -q >/dev/null
fi
rows=$("$build/qdat_gsf" info "$work/survey.gsf" | sed -n 's/^Rows: //p')
ncores=$(tr ',' '\n' <<<"$cores" | wc -l)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs the command $repeat times; prints "median-wall median-cpu" in seconds.
measure() {
  local times
  times=$(for ((i = 0; i < repeat; i++)); do
    /usr/bin/time -f "%e %U %S" taskset -c "$cores" "$@" 2>&1 >/dev/null | tail -n 1
  done)
  echo "$(awk '{ print $1 }' <<<"$times" | median) $(awk '{ print $2 + $3 }' <<<"$times" | median)"
}

echo "GSF of the 100 MB survey: $rows rows; $repeat runs on cores $cores"
read -r wall cpu < <(measure "$build/qdat_gsf" info "$work/survey.gsf")
echo "info (reading the file):    wall ${wall} s, cpu ${cpu} s"
load=$cpu
read -r wall cpu < <(measure "$build/qdat_gsf" fit "$work/survey.gsf" -o "$work/c.csv" -q)
awk -v r="$rows" -v w="$wall" -v c="$cpu" -v l="$load" -v k="$ncores" 'BEGIN {
  printf "fit -o c.csv:               wall %.3f s, cpu %.3f s: %.0f rows/s, %.0f rows/s per core (target 20000)\n",
         w, c, r / w, r / w / k
  printf "  by cpu time: %.0f rows per cpu second; without reading the file %.0f\n", r / c, r / (c - l) }'
read -r wall cpu < <(measure "$build/qdat_gsf" plot "$work/survey.gsf" -o "$work/hdop.svg" -c hDOP -q)
echo "plot -c hDOP (no fit):      wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/hdop.svg") bytes"
read -r wall cpu < <(measure "$build/qdat_gsf" plot "$work/survey.gsf" -o "$work/k.svg" -q)
echo "plot (fits 40-K first):     wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/k.svg") bytes"
rows=$("$build/qdat_gsf" info "$work/rows50000.gsf" | sed -n 's/^Rows: //p')
read -r wall cpu < <(measure "$build/qdat_gsf" plot "$work/rows50000.gsf" -o "$work/hdop50000.svg" -c hDOP -q)
echo "plot of $rows rows -c hDOP: wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/hdop50000.svg") bytes"
read -r wall cpu < <(measure "$build/qdat_gsf" plot "$work/rows50000.gsf" -o "$work/k50000.svg" -q)
echo "plot of $rows rows (fits):  wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/k50000.svg") bytes"
