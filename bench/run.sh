#!/usr/bin/env bash
# Runs build/hapfreq on the benchmark datasets and prints one table:
# dataset, loci, alleles, individuals, wall time, peak memory, EM iterations.
#
#   bash bench/run.sh                 # every dataset, one thread
#   THREADS=2 bash bench/run.sh snp100_2k hla11_220
#   REPEAT=3 bash bench/run.sh        # median of three runs
#
# The program is built first if build/hapfreq is missing. Datasets are
# generated into bench/data/ (not committed) with fixed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/hapfreq ] || { cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build -j >/dev/null; }
threads=${THREADS:-1}
repeat=${REPEAT:-1}
mkdir -p bench/data bench/out
mapfile -t files < <(python3 bench/datasets.py bench/data "$@")

printf '%-20s %5s %-14s %12s %10s %11s %10s %14s\n' dataset loci alleles individuals "time (s)" "peak (MB)" iterations pair-updates
for file in "${files[@]}"; do
  name=$(basename "$file" .geno)
  loci=$(head -n 1 "$file" | tr -d '\r')
  alleles=$(sed -n 2p "$file" | tr ' ' '\n' | sort -n | sed -n '1p;$p' | paste -sd- -)
  individuals=$(sed -n 3p "$file" | tr -d '\r')
  times=()
  peak=0
  for ((r = 0; r < repeat; r++)); do
    /usr/bin/time -f '%e %M' -o bench/out/time.txt \
      build/hapfreq --threads "$threads" --summary "bench/out/$name.json" "$file" "bench/out/$name.report"
    read -r t m < bench/out/time.txt
    times+=("$t")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (repeat + 1) / 2 ))p")
  iterations=$(grep -o '"iterations": [0-9]*' "bench/out/$name.json" | grep -o '[0-9]*$')
  updates=$(grep -o '"pair_updates": [0-9]*' "bench/out/$name.json" | grep -o '[0-9]*$')
  printf '%-20s %5s %-14s %12s %10s %11.1f %10s %14s\n' "$name" "$loci" "$alleles" "$individuals" "$median" \
    "$(echo "$peak / 1024" | bc -l)" "$iterations" "$updates"
done
