#!/usr/bin/env bash
# End-to-end performance: runs reljoiner on the generated workloads w1-w5 and
# prints, per workload, the median wall time over several runs, the peak RSS,
# the I/O floor measured in the same run (cat reading the input and writing
# the bytes a run writes), the ratio to that floor, and sqlite3 doing the same
# join from CSV as a reference.
#
#   bench/e2e.sh [RUNS]          (default 5; RELJOINER_BIN=path measures another build)
#
# Workloads are generated once into bench/data/ (git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
bin=${RELJOINER_BIN:-build/reljoiner}
gen=build/bench/generate_workload
data=bench/data
scripts/install-deps.sh --bench
if [[ ! -x $bin || ! -x $gen ]]; then
  cmake -S . -B build -DRELJOINER_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build build -j "$(nproc)" --target reljoiner generate_workload >/dev/null
fi
mkdir -p "$data"

# name workload rows
workloads=(
  "w1 w1 1000000" "w1q w1 250000" "w1h w1 500000"
  "w2 w2 500000" "w3 w3 200000" "w4 w4 1000000" "w5 w1 10000"
)

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", b-a}'; }

sqlite_sql() {  # the same natural join, left to right, in sqlite3
  local name=$1 kind=$2
  local tables
  case $kind in w2) tables="R S T" ;; *) tables="R S" ;; esac
  echo ".mode csv"
  for t in $tables; do echo ".import $data/$name.$t.csv $t"; done
  echo ".output $data/$name.sqlite.out"
  echo "SELECT * FROM $(echo "$tables" | sed 's/ / NATURAL JOIN /g');"
}

printf '%-5s %9s %9s %10s %9s %7s %10s %9s\n' workload input_MB rows_out median_s rss_MB floor_s ratio sqlite3_s
for workload in "${workloads[@]}"; do
  read -r name kind rows <<<"$workload"
  if [[ ! -f $data/$name.txt ]]; then
    "$gen" "$kind" "$rows" "$data"
    for f in "$data/$kind".*; do
      [[ $kind == "$name" ]] || mv "$f" "${f/$data\/$kind./$data/$name.}"
    done
  fi
  in=$data/$name.txt
  out=$data/$name.out
  times=() floors=() rss=0
  for ((i = 0; i < runs; i++)); do
    t0=$(now)
    /usr/bin/time -f '%M' -o "$data/rss" "$bin" "$in" "$out" >/dev/null </dev/null
    t1=$(now)
    times+=("$(elapsed "$t0" "$t1")")
    r=$(cat "$data/rss")
    ((r > rss)) && rss=$r
    t0=$(now)
    cat "$in" >/dev/null
    cat "$out" >"$data/floor.out"
    t1=$(now)
    floors+=("$(elapsed "$t0" "$t1")")
  done
  med=$(printf '%s\n' "${times[@]}" | median)
  floor=$(printf '%s\n' "${floors[@]}" | median)
  t0=$(now)
  sqlite_sql "$name" "$kind" | sqlite3 :memory:
  t1=$(now)
  sq=$(elapsed "$t0" "$t1")
  rows_out=$(($(sed -n '/^result(/,$p' "$out" | wc -l) - 1))
  printf '%-5s %9.1f %9d %10.3f %9.1f %7.3f %10.1f %9s\n' "$name" \
    "$(awk -v s="$(stat -c %s "$in")" 'BEGIN {print s/1048576}')" "$rows_out" "$med" \
    "$(awk -v k="$rss" 'BEGIN {print k/1024}')" "$floor" \
    "$(awk -v a="$med" -v b="$floor" 'BEGIN {print a/b}')" "$sq"
done
rm -f "$data/floor.out" "$data/rss"
