#!/usr/bin/env bash
# End-to-end benchmark: builds (Release), writes simulated surveys of each line shape and size
# into build/e2e/ (kept while the simulator and the shapes are unchanged), measures on each
# the parse-only bound, the library phases and the whole qdat_parser run, and prints one table
# with every figure next to its target; the current shape also gets the full report (every
# export, the project file read back, the GSF run, growth).
#   bench/e2e/run.sh [--shapes LIST] [--sizes LIST] [--repeat N]
#     --shapes  comma-separated, from: current no-id spaced-crlf exponent mixed decimal-bom short
#               legacy (default: all)
#     --sizes   comma-separated sizes in MB (default 10,40,100)
#     --repeat  runs per measurement, medians reported (default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/e2e"

# shellcheck source=bench/e2e/shapes.sh
source "$root/bench/e2e/shapes.sh"
shapes=$e2e_shapes
sizes=10,40,100
repeat=3
usage() { sed -n '2,11s/^# \{0,1\}//p' "$0"; }
while (($#)); do
  case $1 in
    --shapes) shapes=${2:?--shapes needs a list}; shift 2 ;;
    --sizes) sizes=${2:?--sizes needs a list}; shift 2 ;;
    --repeat) repeat=${2:?--repeat needs a number}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
  esac
done

IFS=, read -r -a shape_list <<<"$shapes"
IFS=, read -r -a size_list <<<"$sizes"
for shape in "${shape_list[@]}"; do
  shape_options "$shape" >/dev/null || { echo "run.sh: unknown shape '$shape'" >&2; exit 2; }
done
for size in "${size_list[@]}"; do
  [[ $size =~ ^[0-9]+([.][0-9]+)?$ ]] || { echo "run.sh: invalid size '$size'" >&2; exit 2; }
done

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DQDAT_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(qdat_survey_sim qdat_e2e_bench)
[ -f "$root/src/cli/CLI_parser.cpp" ] && targets+=(qdat_parser)
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$work/out"
surveys=()
for shape in "${shape_list[@]}"; do
  for size in "${size_list[@]}"; do
    survey=$(survey_file "$build" "$work" "$shape" "$size")
    surveys+=("$shape=$survey")
  done
done

"$build/qdat_e2e_bench" --parser "$build/qdat_parser" --out "$work/out" --repeat "$repeat" --detail current \
  "${surveys[@]}"
