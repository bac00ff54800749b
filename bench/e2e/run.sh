#!/usr/bin/env bash
# End-to-end benchmark: builds (Release), generates surveys of about 10 MB and 100 MB into
# build/e2e/, then measures on each the parse-only bound, the library phases and the whole
# qdat_parser run, and prints every figure next to its target.
# Usage: bench/e2e/run.sh [--repeat N]     (options go to qdat_e2e_bench; default 3 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
work="$root/build/e2e"

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DQDAT_WERROR=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(qdat_survey_sim qdat_e2e_bench)
[ -f "$root/src/cli/CLI_parser.cpp" ] && targets+=(qdat_parser)
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$work/out"
surveys=()
for size in 10 100; do
  survey="$work/survey_${size}MB.json"
  start=$(date +%s.%N)
  "$build/qdat_survey_sim" --size-mb "$size" --seed 1 -o "$survey"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v mb="$size" \
    'BEGIN { printf "Simulator: %d MB in %.2f s (%.0f MB/s)\n", mb, e - s, mb / (e - s) }'
  surveys+=("$survey")
done

"$build/qdat_e2e_bench" --parser "$build/qdat_parser" --out "$work/out" "$@" "${surveys[@]}"
