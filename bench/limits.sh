#!/usr/bin/env bash
# Runs under a memory cgroup's limit, as a container does: for each case, the
# input is copied into place from inside the group (its page cache charged
# there, as a container that makes its own input), then reljoiner runs in
# the group, and DuckDB beside it under the same limit (its own spilling to
# disk, its `memory_limit` half the group's: at three quarters the kernel
# kills it under 48-96 MB; its CSV reader's buffer 1 MB: its default of
# 32 MB alone passes the smaller limits). Prints the median wall time, the
# exit status (137: killed), the group's peak and whether the output is the
# unlimited run's, byte for byte.
#
#   bench/limits.sh [RUNS] [WORKLOAD:ROWS:LIMIT_MB ...]
#   bench/limits.sh 3 w1:1000000:48 w1:5000000:64 w1:20000000:96
#
# Needs root and cgroup v1's memory controller (/sys/fs/cgroup/memory).
# RELJOINER_BIN=path measures another build; DUCKDB=0 leaves DuckDB out.
# DUCKDB_SECONDS (120) stops a DuckDB run that has not finished by then
# (status 124): in a group much smaller than its input, DuckDB 2 runs on.
# Inputs are generated once into bench/data/ (git-ignored); the runs' files
# go to bench/data/limits/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
shift || true
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(w1:1000000:48 w1:5000000:64 w1:20000000:96)
bin=$(realpath "${RELJOINER_BIN:-build/reljoiner}")
gen=build/bench/generate_workload
data=bench/data
work=$data/limits
duckdb=${DUCKDB:-1}

base=/sys/fs/cgroup/memory$(grep ':memory:' /proc/self/cgroup | cut -d: -f3)
if [[ $(id -u) -ne 0 || ! -w $base ]]; then
  echo "needs root and a writable memory cgroup v1 at $base" >&2
  exit 2
fi
scripts/install-deps.sh --bench
if [[ ! -x $bin || ! -x $gen ]]; then
  cmake -S . -B build -DRELJOINER_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build build -j "$(nproc)" --target reljoiner generate_workload >/dev/null
fi
if [[ $duckdb == 1 && ! -d bench/node/node_modules/@duckdb/node-api ]]; then
  npm install --prefix bench/node --no-save --silent @duckdb/node-api >/dev/null
fi
mkdir -p "$work"

group=$base/reljoiner-limits-$$
mkdir "$group"
trap 'rmdir "$group" 2>/dev/null || true' EXIT

# in_group LIMIT_MB COMMAND...: runs the command inside the group under the
# limit, its peak reset first; prints "SECONDS STATUS PEAK_MB".
in_group() {
  local mb=$1
  shift
  echo 0 >"$group/memory.max_usage_in_bytes" 2>/dev/null || true
  echo $((mb << 20)) >"$group/memory.limit_in_bytes"
  local start end status=0
  start=$(date +%s.%N)
  sh -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' sh "$group" "$@" || status=$?
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f", b-a}') $status" \
    "$(($(cat "$group/memory.max_usage_in_bytes") >> 20))"
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

printf '%-7s %9s %6s | %9s %7s %7s %5s | %9s %7s %7s\n' workload rows limit \
  reljoiner status peak_MB exact duckdb status peak_MB
for c in "${cases[@]}"; do
  IFS=: read -r name rows mb <<<"$c"
  input=$data/$name-$rows.txt
  if [[ ! -f $input ]]; then
    mkdir -p "$data/$name-$rows.d"
    "$gen" "$name" "$rows" "$data/$name-$rows.d" >/dev/null
    mv "$data/$name-$rows.d/$name.txt" "$input"
  fi
  "$bin" "$input" "$work/expected.out" </dev/null >/dev/null 2>&1
  times=() status=0 peak=0 exact=yes
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/in.txt" "$work/out.txt"
    sync
    read -r t s p < <(in_group "$mb" sh -c 'cp "$1" "$2" && exec "$3" "$2" "$4" </dev/null >/dev/null 2>&1' \
      sh "$input" "$work/in.txt" "$bin" "$work/out.txt")
    times+=("$t") status=$s peak=$p
    cmp -s "$work/out.txt" "$work/expected.out" || exact=no
  done
  line=$(printf '%-7s %9s %6s | %9s %7s %7s %5s' "$name" "$rows" "$mb" \
    "$(printf '%s\n' "${times[@]}" | median)" "$status" "$peak" "$exact")
  if [[ $duckdb == 1 ]]; then
    csvs=$(ls "$data/$name-$rows.d"/*.csv | sort)
    dtimes=()
    for ((i = 0; i < runs; i++)); do
      rm -rf "$work/duck.tmp" "$work/duck.csv"
      sync
      read -r t s p < <(in_group "$mb" timeout "${DUCKDB_SECONDS:-120}" node bench/duckdb_join.mjs \
        "$((mb / 2))MB" "$work/duck.tmp" \
        "$work/duck.csv" $csvs 2>"$work/duck.err")
      dtimes+=("$t") dstatus=$s dpeak=$p
    done
    line+=$(printf ' | %9s %7s %7s' "$(printf '%s\n' "${dtimes[@]}" | median)" "$dstatus" "$dpeak")
  fi
  echo "$line"
done
rm -f "$work/in.txt" "$work/out.txt" "$work/duck.csv"
