#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a while.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]    (default 30 s, every fuzz/fuzz_*.cpp)
# Each target starts from its seed corpus fuzz/corpus/<name>/ (fuzz_json -> json), and from the
# corpora listed for it in sharedSeeds, and keeps what it finds in build/fuzz/corpus/<name>/;
# crashes land in build/fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
shift || true
"$root/scripts/setup.sh"
dir="$root/build/fuzz"
# Debug keeps simdjson's development checks; -O1 makes the header-only parser fast enough to
# fuzz (at -O0 the data-file target manages about 20 inputs a second).
CXX=clang++ "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DQDAT_FUZZ=ON -DQDAT_TESTS=OFF -DQDAT_BENCH=OFF
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$root"/fuzz/fuzz_*.cpp; do
    [ -e "$src" ] && targets+=("$(basename "$src" .cpp)")
  done
fi
# Targets that read the inputs of another target start from its seeds too.
declare -A sharedSeeds=([gsfTool]="gsf")
mkdir -p "$dir/artifacts"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  work="$dir/corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds+=("$root/fuzz/corpus/$name")
  for shared in ${sharedSeeds[$name]:-}; do seeds+=("$root/fuzz/corpus/$shared"); done
  echo "== $t for ${seconds}s"
  "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t-" "$work" "${seeds[@]}" 2>&1 | tail -n 12
done
