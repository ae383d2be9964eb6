#!/usr/bin/env bash
# Interleaved A/B timing: runs each binary on a workload in turn, RUNS times
# (every other round in reverse order), and prints each one's median wall
# time, so that the machine's drift hits every binary alike. Checks that the
# last outputs are the same bytes.
#
#   bench/ab.sh RUNS WORKLOAD BINARY...     e.g. bench/ab.sh 9 chain8 /tmp/old build/reljoiner
#
# WORKLOAD is a name from bench/e2e.sh (its file must exist: run e2e.sh on it
# once) or a path to an input file. SYNC=1 runs `sync` before each run (not
# timed), so that no run waits on the write-back of the output before it:
# for outputs of hundreds of MB, where that wait is most of the spread.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=$1 workload=$2
shift 2
in=$workload
[[ -f $in ]] || in=bench/data/$workload.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
declare -A times
for ((i = 0; i < runs; i++)); do
  # Every other round in reverse order: a run pays for the write-back of
  # the output its predecessor closed, so a fixed order charges it to the
  # second binary every time.
  order=()
  for ((b = 1; b <= $#; b++)); do order+=("$b"); done
  if ((i % 2 == 1)); then
    for ((k = 0, l = ${#order[@]} - 1; k < l; k++, l--)); do
      t=${order[k]} order[k]=${order[l]} order[l]=$t
    done
  fi
  for b in "${order[@]}"; do
    [[ ${SYNC:-} == 1 ]] && sync
    start=$(date +%s%N)
    "${!b}" "$in" "$work/out.$b" </dev/null >/dev/null
    end=$(date +%s%N)
    times[$b]+="$(((end - start) / 1000000)) "
  done
done
line=$workload
for ((b = 1; b <= $#; b++)); do
  median=$(tr ' ' '\n' <<<"${times[$b]}" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  line+="  ${!b}=${median}ms"
  cmp -s "$work/out.1" "$work/out.$b" || line+=" (output differs)"
done
echo "$line"
