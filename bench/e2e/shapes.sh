# The line shapes of the benchmark surveys, shared by the scripts in bench/e2e (sourced).
# shape_options SHAPE prints the simulator's options for it; unknown shapes fail.
# shellcheck shell=bash
# shellcheck disable=SC2034  # read by the scripts that source this file
e2e_shapes=current,no-id,spaced-crlf,exponent,mixed,decimal-bom,short,legacy

shape_options() {
  case $1 in
    current) ;;                                      # "id","eID","vT","v", no spaces, LF
    no-id) echo "--members vT,eID,v" ;;              # as another program writes them
    spaced-crlf) echo "--members vT,id,eID,v --spaces --crlf" ;;
    exponent) echo "--numbers exponent" ;;           # 4.712349150e+01
    mixed) echo "--members eID,v,vT --numbers mixed --origin -33.9,-70.6 --depth" ;;
    decimal-bom) echo "--counts decimal --bom" ;;   # 12.0 as floating-point writers have it
    short) echo "--channels 256 --members vT,eID,v" ;;  # short spectra: GPS lines are most of it
    legacy) echo "--legacy" ;;                       # older software's lines, rewritten on import
    *) return 1 ;;
  esac
}

# survey_file BUILD WORK SHAPE SIZE: the path of the simulated survey, written first unless it
# is newer than the simulator and this file.
survey_file() {
  local build=$1 work=$2 shape=$3 size=$4
  local survey="$work/survey_${shape}_${size}MB.json"
  local newest=$build/qdat_survey_sim
  [[ ${BASH_SOURCE[0]} -nt $newest ]] && newest=${BASH_SOURCE[0]}
  if ! [[ $survey -nt $newest ]]; then
    local start end
    start=$(date +%s.%N)
    # shellcheck disable=SC2046  # the options are words
    "$build/qdat_survey_sim" --size-mb "$size" --seed 1 $(shape_options "$shape") -o "$survey.part" >&2
    mv "$survey.part" "$survey"
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v mb="$size" -v shape="$shape" \
      'BEGIN { printf "Simulator: %s, %g MB in %.2f s (%.0f MB/s)\n", shape, mb, e - s, mb / (e - s) }' >&2
  fi
  echo "$survey"
}
