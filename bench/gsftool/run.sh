#!/usr/bin/env bash
# qdat_gsf on the GSF of the 100 MB survey: "info" (reading the file, in MB/s against the
# target of 1000), "fit" (all rows, CSV written), and "plot" (track coloured by a column of the
# grid, and by the fitted potassium) on it and on a GSF of 50000 rows, and the depth log of a
# borehole survey, each run N times on two cores (taskset, as on the target machine). Prints
# the medians of wall and CPU time, and for fit the rows per second per core against the target
# of 100000 (by wall time over the cores, and by CPU time, which the other work on a shared
# machine does not inflate).
# With --baseline DIR (a build folder of an earlier version, holding its qdat_gsf) every command
# runs with that program too, interleaved with this one, and the ratio baseline / this is shown:
# on a machine shared with other work only figures taken side by side compare.
# Usage: bench/gsftool/run.sh [--repeat N] [--cores A,B] [--baseline DIR]  (default 5 runs on 0,1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/gsftool-bench"
repeat=5
cores=0,1
baseline=
while (($#)); do
  case $1 in
    --repeat) repeat=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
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
if [ ! -f "$work/borehole.gsf" ]; then
  "$build/qdat_survey_sim" -n 20000 --seed 3 --depth -o "$work/borehole.json"
  "$build/qdat_parser" "$work/borehole.json" -o "$work/borehole.gsf" -q >/dev/null
fi
if [ -n "$baseline" ] && [ ! -x "$baseline/qdat_gsf" ]; then
  echo "No qdat_gsf in $baseline" >&2
  exit 2
fi
rows=$("$build/qdat_gsf" info "$work/survey.gsf" | sed -n 's/^Rows: //p')
bytes=$(stat -c %s "$work/survey.gsf")
ncores=$(tr ',' '\n' <<<"$cores" | wc -l)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs qdat_gsf with the arguments $repeat times; prints "median-wall median-cpu" in seconds.
# With a baseline, each run of it follows one of this build, and the baseline's medians follow
# as a second pair.
measure() {
  local times base=()
  times=$(for ((i = 0; i < repeat; i++)); do
    /usr/bin/time -f "%e %U %S" taskset -c "$cores" "$build/qdat_gsf" "$@" 2>&1 >/dev/null | tail -n 1
    if [ -n "$baseline" ]; then
      /usr/bin/time -f "B %e %U %S" taskset -c "$cores" "$baseline/qdat_gsf" "$@" 2>&1 >/dev/null | tail -n 1
    fi
  done)
  local own
  own=$(grep -v '^B' <<<"$times")
  echo -n "$(awk '{ print $1 }' <<<"$own" | median) $(awk '{ print $2 + $3 }' <<<"$own" | median)"
  if [ -n "$baseline" ]; then
    base=$(grep '^B' <<<"$times")
    echo -n " $(awk '{ print $2 }' <<<"$base" | median) $(awk '{ print $3 + $4 }' <<<"$base" | median)"
  fi
  echo
}

# "baseline: wall W s (x R), cpu C s (x R)" for the last measure's baseline pair, if any.
versus() {
  [ -n "$baseline" ] || return 0
  awk -v w="$1" -v c="$2" -v bw="$3" -v bc="$4" 'BEGIN {
    printf "    baseline:                wall %.3f s (x %.2f), cpu %.3f s (x %.2f)\n", bw, bw / w, bc, bc / c }'
}

echo "GSF of the 100 MB survey: $rows rows, $bytes bytes; $repeat runs on cores $cores"
# Starting the program alone: the dynamic loader's work on every library it links.
read -r wall cpu bwall bcpu < <(measure --help)
echo "--help (starting alone):    wall ${wall} s, cpu ${cpu} s"
versus "$wall" "$cpu" "$bwall" "$bcpu"
if command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1/qdat_gsf" --help 2>&1 >/dev/null |
      sed -n 's/.*Collected : //p'
  }
  echo "  instructions of --help:   $(instructions "$build")${baseline:+, baseline $(instructions "$baseline")}"
fi
read -r wall cpu bwall bcpu < <(measure info "$work/survey.gsf")
awk -v b="$bytes" -v w="$wall" -v c="$cpu" 'BEGIN {
  printf "info (reading the file):    wall %.3f s, cpu %.3f s: %.0f MB/s by wall, %.0f MB/s by cpu (target 1000)\n",
         w, c, b / w / 1e6, b / c / 1e6 }'
versus "$wall" "$cpu" "$bwall" "$bcpu"
load=$cpu
read -r wall cpu bwall bcpu < <(measure fit "$work/survey.gsf" -o "$work/c.csv" -q)
awk -v r="$rows" -v w="$wall" -v c="$cpu" -v l="$load" -v k="$ncores" 'BEGIN {
  printf "fit -o c.csv:               wall %.3f s, cpu %.3f s: %.0f rows/s, %.0f rows/s per core (target 100000)\n",
         w, c, r / w, r / w / k
  printf "  by cpu time: %.0f rows per cpu second; without reading the file %.0f\n", r / c, r / (c - l) }'
versus "$wall" "$cpu" "$bwall" "$bcpu"
read -r wall cpu bwall bcpu < <(measure plot "$work/survey.gsf" -o "$work/hdop.svg" -c hDOP -q)
echo "plot -c hDOP (no fit):      wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/hdop.svg") bytes"
versus "$wall" "$cpu" "$bwall" "$bcpu"
read -r wall cpu bwall bcpu < <(measure plot "$work/survey.gsf" -o "$work/k.svg" -q)
echo "plot (fits 40-K first):     wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/k.svg") bytes"
versus "$wall" "$cpu" "$bwall" "$bcpu"
rows=$("$build/qdat_gsf" info "$work/rows50000.gsf" | sed -n 's/^Rows: //p')
read -r wall cpu bwall bcpu < <(measure plot "$work/rows50000.gsf" -o "$work/hdop50000.svg" -c hDOP -q)
echo "plot of $rows rows -c hDOP: wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/hdop50000.svg") bytes"
versus "$wall" "$cpu" "$bwall" "$bcpu"
read -r wall cpu bwall bcpu < <(measure plot "$work/rows50000.gsf" -o "$work/k50000.svg" -q)
echo "plot of $rows rows (fits):  wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/k50000.svg") bytes"
versus "$wall" "$cpu" "$bwall" "$bcpu"
# The depth log is new: a baseline without it has no figure to compare.
rows=$("$build/qdat_gsf" info "$work/borehole.gsf" | sed -n 's/^Rows: //p')
saved=$baseline
baseline=
read -r wall cpu < <(measure plot "$work/borehole.gsf" --log -o "$work/log.svg" -q)
baseline=$saved
echo "plot --log of $rows rows:   wall ${wall} s, cpu ${cpu} s, $(stat -c %s "$work/log.svg") bytes"
