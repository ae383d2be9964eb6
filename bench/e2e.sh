#!/usr/bin/env bash
# End-to-end performance: runs reljoiner on generated workloads and prints,
# per workload, the median wall time over several runs, the time per input
# row, the peak RSS, the I/O floor measured in the same run (cat reading the
# input and writing the bytes a run writes), the ratio to that floor, and
# sqlite3 doing the same join from CSV as a reference (skipped where it would
# take minutes: SQLITE=1 forces it, SQLITE=0 skips it everywhere).
#
#   bench/e2e.sh [RUNS] [WORKLOAD...]   (default 5 runs of every workload;
#                                        RELJOINER_BIN=path measures another build;
#                                        SYNC=1 syncs before each timed run, as
#                                        bench/ab.sh does)
#
# Workloads (see bench/workloads.h): w1 at 1/4, 1/2, 1, 5 and 10 times its
# size (w1q, w1h, w1, w1x5, w1x10), w1crlf (w1 with "\r\n" line breaks),
# w2-w5, wide, chains of 3 to 8 tables (chain3 .. chain8), many (100,000
# one-row tables) and folds whose joins key on a table far back, each beside
# the same shape keyed four tables back (lag4 and lag50000: 100,000 one-row
# tables; lag2000x100: 4,000 tables of 100 rows; lag10000x10: 20,000 of 10),
# and keys of very many columns (widekey100000: 100,000 shared columns over
# 20,000 short rows a side; widerow1000000: 1,000,000 shared columns, one
# full row a side), a star of four dimensions and a skewed key (star, skew:
# 600,000 rows).
#
# Workloads are generated once into bench/data/ (git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shift || true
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
all=(
  "w1 w1 1000000" "w1q w1 250000" "w1h w1 500000" "w1x5 w1 5000000" "w1x10 w1 10000000"
  "w1crlf w1 1000000" "w2 w2 500000" "w3 w3 200000" "w4 w4 1000000" "w5 w1 10000" "wide wide 1000000"
  "chain3 chain3 300000" "chain4 chain4 300000" "chain5 chain5 300000"
  "chain6 chain6 300000" "chain7 chain7 300000" "chain8 chain8 300000" "many many 100000"
  "lag4 lag4 100000" "lag50000 lag50000 100000" "lag4x100 lag4x100 4000"
  "lag2000x100 lag2000x100 4000" "lag4x10 lag4x10 20000" "lag10000x10 lag10000x10 20000"
  "widekey100000 widekey100000 20000" "widerow1000000 widerow1000000 1"
  "star star 600000" "skew skew 600000"
)
workloads=()
for w in "${all[@]}"; do
  if [[ $# -eq 0 ]] || [[ " $* " == *" ${w%% *} "* ]]; then workloads+=("$w"); fi
done

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.4f", b-a}'; }

sqlite_sql() {  # the same natural join, left to right, in sqlite3
  local name=$1
  local tables
  tables=$(ls -v "$data/$name".*.csv | sed "s|$data/$name\.||; s|\.csv$||" | tr '\n' ' ')
  echo ".mode csv"
  for t in $tables; do echo ".import $data/$name.$t.csv $t"; done
  echo ".output $data/$name.sqlite.out"
  echo "SELECT * FROM $(echo $tables | sed 's/ / NATURAL JOIN /g');"
}

printf '%-7s %9s %10s %9s %8s %9s %8s %7s %9s\n' workload input_MB rows_out median_s ns_row rss_MB floor_s ratio sqlite3_s
for workload in "${workloads[@]}"; do
  read -r name kind rows <<<"$workload"
  if [[ ! -f $data/$name.txt ]]; then
    # Generated apart and renamed, so that making w1x5 (a w1 of another
    # size) leaves the w1 files already there alone.
    fresh=$(mktemp -d "$data/generating.XXXXXX")
    "$gen" "$kind" "$rows" "$fresh"
    for f in "$fresh/$kind".*; do mv "$f" "$data/$name.${f#"$fresh/$kind".}"; done
    rmdir "$fresh"
    if [[ $name == *crlf ]]; then sed -i 's/$/\r/' "$data/$name.txt"; fi
  fi
  in=$data/$name.txt
  out=$data/$name.out
  times=() floors=() rss=0
  for ((i = 0; i < runs; i++)); do
    [[ ${SYNC:-} == 1 ]] && sync
    t0=$(now)
    /usr/bin/time -f '%M' -o "$data/rss" "$bin" "$in" "$out" >/dev/null </dev/null
    t1=$(now)
    times+=("$(elapsed "$t0" "$t1")")
    r=$(cat "$data/rss")
    ((r > rss)) && rss=$r
    [[ ${SYNC:-} == 1 ]] && sync
    t0=$(now)
    cat "$in" >/dev/null
    cat "$out" >"$data/floor.out"
    t1=$(now)
    floors+=("$(elapsed "$t0" "$t1")")
  done
  med=$(printf '%s\n' "${times[@]}" | median)
  floor=$(printf '%s\n' "${floors[@]}" | median)
  sq=-
  if [[ ${SQLITE:-} == 1 || (${SQLITE:-} != 0 && $(stat -c %s "$in") -lt 100000000 && $kind != many && $kind != lag* && $kind != wide?*) ]]; then
    t0=$(now)
    sqlite_sql "$name" | sqlite3 :memory:
    t1=$(now)
    sq=$(elapsed "$t0" "$t1")
  fi
  rows_out=$(($(sed -n '/^result(/,$p' "$out" | wc -l) - 1))
  rows_in=$(($(wc -l <"$in")))
  printf '%-7s %9.1f %10d %9.3f %8.1f %9.1f %8.3f %7.2f %9s\n' "$name" \
    "$(awk -v s="$(stat -c %s "$in")" 'BEGIN {print s/1048576}')" "$rows_out" "$med" \
    "$(awk -v t="$med" -v n="$rows_in" 'BEGIN {print t*1e9/n}')" \
    "$(awk -v k="$rss" 'BEGIN {print k/1024}')" "$floor" \
    "$(awk -v a="$med" -v b="$floor" 'BEGIN {print a/b}')" "$sq"
done
rm -f "$data/floor.out" "$data/rss"
