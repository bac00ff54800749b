#!/usr/bin/env bash
# The costs that decide the import's speed on any host, counted rather than timed: for each
# shape and size, one `qdat_parser survey.json -o out.EXT` run under each counter.
#   bench/e2e/costs.sh [--shapes LIST] [--sizes LIST] [--build DIR] [--src DIR] [--output EXT]
#                      [--no-callgrind]
#     --shapes  comma-separated, from the shapes of run.sh (default current,mixed,legacy)
#     --sizes   comma-separated sizes in MB (default 40)
#     --build   the build folder whose qdat_parser is measured (default build/release; it is
#               used as it is, not rebuilt: measure another checkout's build this way)
#     --src     the source tree whose src/import is counted (default this one)
#     --output  csv (default) or gsf
#     --no-callgrind  leave out the instruction count (the slowest of the counters)
# Columns, per survey:
#   copied/B    bytes passed to memcpy, memmove and mempcpy per input byte (an LD_PRELOAD
#               counter): calls the compiler inlined (small fixed sizes, std::copy loops) and
#               libc's own copies inside itself (stdio) are not seen.
#   read/B      bytes read(2) and pread(2) returned, per input byte: the kernel's copies into the
#               program (a mapped file shows 0; reads inside stdio are not seen).
#   cmp/line    memcmp, bcmp, strcmp and strncmp calls per line of the survey (the same counter;
#               comparisons the compiler inlined are not seen, std::string equality of unequal
#               lengths calls none).
#   cs/MB       context switches, voluntary and not, per MB of input (perf stat, median of 3).
#   faults/MB   page faults, minor and major, per MB of input (perf stat, median of 3).
#   instr/line  instructions per line of the survey, all threads, from callgrind (the counters
#               of perf are not available on every host). Under valgrind the CPU features it
#               emulates decide which SIMD paths run, so this is not the count on a host with
#               AVX-512; a thread that spins while it waits adds its spins.
# And once: the lines of src/import, all and without blank and comment-only lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
src="$root"
work="$root/build/e2e"

# shellcheck source=bench/e2e/shapes.sh
source "$root/bench/e2e/shapes.sh"
shapes=current,mixed,legacy
sizes=40
output=csv
callgrind=1
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; }
while (($#)); do
  case $1 in
    --shapes) shapes=${2:?--shapes needs a list}; shift 2 ;;
    --sizes) sizes=${2:?--sizes needs a list}; shift 2 ;;
    --build) build=$(cd "${2:?--build needs a folder}" && pwd); shift 2 ;;
    --src) src=$(cd "${2:?--src needs a folder}" && pwd); shift 2 ;;
    --output) output=${2:?--output needs csv or gsf}; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "costs.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
[[ $output == csv || $output == gsf ]] || { echo "costs.sh: --output is csv or gsf" >&2; exit 2; }
IFS=, read -r -a shape_list <<<"$shapes"
IFS=, read -r -a size_list <<<"$sizes"
for shape in "${shape_list[@]}"; do
  shape_options "$shape" >/dev/null || { echo "costs.sh: unknown shape '$shape'" >&2; exit 2; }
done
for size in "${size_list[@]}"; do
  [[ $size =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "costs.sh: invalid size '$size'" >&2; exit 2; }
done
parser="$build/qdat_parser"
for tool in "$parser" "$build/qdat_survey_sim"; do
  [[ -x $tool ]] || { echo "costs.sh: $tool is not built" >&2; exit 2; }
done
for tool in perf cc; do
  command -v "$tool" >/dev/null || { echo "costs.sh: needs $tool" >&2; exit 2; }
done
((callgrind == 0)) || command -v valgrind >/dev/null || { echo "costs.sh: needs valgrind (or --no-callgrind)" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
counter="$scratch/costs_preload.so"
cc -O2 -fPIC -shared -fno-builtin -fno-tree-loop-distribute-patterns -o "$counter" \
  "$root/bench/e2e/costs_preload.c" -ldl
mkdir -p "$work"

# value NAME FILE: the number after NAME in a "name value" file.
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

measure() {
  local survey=$1 bytes lines out="$scratch/out.$output"
  bytes=$(stat -c %s "$survey")
  lines=$(wc -l <"$survey")

  rm -f "$scratch/counts"
  QDAT_COSTS_OUT="$scratch/counts" LD_PRELOAD="$counter" "$parser" "$survey" -o "$out" >/dev/null 2>&1 ||
    { echo "costs.sh: $parser failed on $survey" >&2; exit 1; }
  local copied compares read
  copied=$(value copied_bytes "$scratch/counts")
  compares=$(value compare_calls "$scratch/counts")
  read=$(value read_bytes "$scratch/counts")

  # Switches depend on the other load of the host: the median of three runs.
  local run switches faults
  for run in 1 2 3; do
    perf stat -x, -o "$scratch/perf$run" -e context-switches,page-faults "$parser" "$survey" -o "$out" >/dev/null 2>&1 ||
      { echo "costs.sh: perf stat failed on $survey" >&2; exit 1; }
  done
  median() { awk -F, -v e="$1" '$3 == e { print $1 }' "$scratch"/perf[123] | sort -n | sed -n 2p; }
  switches=$(median context-switches)
  faults=$(median page-faults)

  local instructions=""
  if ((callgrind)); then
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$parser" "$survey" -o "$out" >/dev/null 2>"$scratch/cg" ||
      { echo "costs.sh: callgrind failed on $survey" >&2; exit 1; }
    instructions=$(awk '/Collected :/ { print $NF }' "$scratch/cg")
  fi
  awk -v shape="$2" -v b="$bytes" -v l="$lines" -v c="$copied" -v r="$read" -v m="$compares" -v s="$switches" \
    -v f="$faults" -v i="$instructions" 'BEGIN {
      mb = b / 1e6
      printf "%-13s%-7.1f%-9d%-10.2f%-9.2f%-10.1f%-8.1f%-11.1f%s\n", shape, mb, l, c / b, r / b, m / l, s / mb,
        f / mb, i == "" ? "-" : sprintf("%.0f", i / l)
    }'
}

echo "Costs of \`qdat_parser survey.json -o out.$output\` with $parser"
echo "(on $(nproc) usable cores; pin with taskset for figures that compare)"
printf "%-13s%-7s%-9s%-10s%-9s%-10s%-8s%-11s%s\n" shape MB lines copied/B read/B cmp/line cs/MB faults/MB instr/line
for shape in "${shape_list[@]}"; do
  for size in "${size_list[@]}"; do
    measure "$(survey_file "$build" "$work" "$shape" "$size")" "$shape"
  done
done

all=$(cat "$src"/src/import/*.cpp "$src"/src/import/*.h | wc -l)
code=$(cat "$src"/src/import/*.cpp "$src"/src/import/*.h | grep -cvE '^[[:space:]]*(//.*)?$')
files=$(find "$src/src/import" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) | wc -l)
echo "src/import: $all lines, $code without blank and comment-only lines ($files files)"
