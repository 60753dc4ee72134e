#!/usr/bin/env bash
# Bootstrap intervals on simulated HLA donors with known frequencies (5000
# donors x 5 loci, bench/hla_sim.py): coverage of the true frequencies of at
# least 0.01 by the 95% intervals, and the cost of REPLICATES (default 200)
# replicates on THREADS (default 4) threads against one single run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/hapfreq ] || { cmake -S . -B build >/dev/null && cmake --build build -j >/dev/null; }
replicates=${REPLICATES:-200}
threads=${THREADS:-4}
mkdir -p bench/data bench/out
geno=bench/data/peer_sim5.geno
truth=bench/data/peer_sim5.truth.tsv
[ -f "$geno" ] || python3 bench/hla_sim.py "$geno" "$truth" 5 5000 5
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  echo "$start $EPOCHREALTIME" | awk '{ printf "%.2f", $2 - $1 }'
}
for options in "" "--best"; do
  single=$(seconds build/hapfreq $options "$geno" bench/out/boot.report)
  boot=$(seconds build/hapfreq $options --bootstrap "$replicates" --threads "$threads" \
    --haplotypes bench/out/boot.tsv "$geno" bench/out/boot.report)
  echo "[${options:-default}] one run: $single s; $replicates replicates on $threads threads: $boot s" \
    "($(echo "$single $boot" | awk '{ printf "%.1f", $2 / $1 }')x); $(python3 bench/coverage.py "$truth" bench/out/boot.tsv)"
done
