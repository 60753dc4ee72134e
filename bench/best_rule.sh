#!/usr/bin/env bash
# The checks of --best's pruning beside bench/peers.sh: with 1 % of the
# alleles missing (100 SNPs x 2000, bench/missing_sim.py, seeds 1-3), the
# distance to the truth of the default and of --best, both with --missing
# use, and of --best on the same individuals before any allele was hidden;
# then the spread of the --best log-likelihood over random codings of the
# 3-locus HLA file (bench/relabel.py, seeds 1-8), with haplo.em's on each.
#
#   bash bench/best_rule.sh        (HAPFREQ=path/to/hapfreq)
set -euo pipefail
cd "$(dirname "$0")/.."
HAPFREQ=${HAPFREQ:-build/hapfreq}
demo=${HLA_DEMO:-../shared/data/hla_demo.geno}
out=bench/out/best_rule
mkdir -p "$out" bench/data
field() { grep -o "\"$2\": [-0-9.e]*" "$1" | head -1 | grep -o '[-0-9.e]*$'; }

printf '%-10s | %-24s %-24s %-24s\n' seed "TV default --missing use" "--best --missing use" "--best, nothing hidden"
for seed in 1 2 3; do
  python3 bench/missing_sim.py snp "$out/ms$seed.geno" "$out/ms$seed.truth.tsv" "$seed"
  # The same individuals before any allele was hidden: the simulation with
  # a missing rate of 0 draws the same numbers.
  python3 - "$out/mc$seed.geno" "$seed" <<'PY'
import os, sys
sys.path.insert(0, "bench")
from missing_sim import simulate
geno, _ = simulate([2] * 100, 2000, [0.0] * 100, int(sys.argv[2]), ancestors=8, recombination=0.001, mutation=0.0002)
open(sys.argv[1], "w").write(geno)
PY
  "$HAPFREQ" --missing use --haplotypes "$out/d.tsv" "$out/ms$seed.geno" "$out/d.report" 2>/dev/null
  "$HAPFREQ" --best --missing use --haplotypes "$out/b.tsv" "$out/ms$seed.geno" "$out/b.report" 2>/dev/null
  "$HAPFREQ" --best --haplotypes "$out/c.tsv" "$out/mc$seed.geno" "$out/c.report" 2>/dev/null
  printf '%-10s | %-24s %-24s %-24s\n' "$seed" \
    "$(python3 bench/tv_distance.py "$out/ms$seed.truth.tsv" hapfreq "$out/d.tsv")" \
    "$(python3 bench/tv_distance.py "$out/ms$seed.truth.tsv" hapfreq "$out/b.tsv")" \
    "$(python3 bench/tv_distance.py "$out/ms$seed.truth.tsv" hapfreq "$out/c.tsv")"
done

echo
awk 'NR==1{print 3; next} NR==2{print $9, $10, $11; next} NR==3{print; next} {print $17,$18,$19,$20,$21,$22}' "$demo" |
  awk 'NR<=2{print; next} NR==3{next} {ok=1; for(i=1;i<=NF;i++) if($i==0) ok=0; if(ok) l[++n]=$0}
       END{print n; for(i=1;i<=n;i++) print l[i]}' > "$out/hla3.geno"
printf '%-8s | %14s %14s\n' coding "--best ll" "haplo.em ll"
lows=(); for seed in 1 2 3 4 5 6 7 8; do
  python3 bench/relabel.py "$out/hla3.geno" "$out/rl$seed.geno" "$seed"
  "$HAPFREQ" --best --summary "$out/rl.json" "$out/rl$seed.geno" "$out/rl.report" 2>/dev/null
  ll=$(field "$out/rl.json" log_likelihood)
  h=-
  if command -v Rscript >/dev/null && Rscript -e 'library(haplo.stats)' >/dev/null 2>&1; then
    h=$(Rscript bench/haplo_em.R "$out/rl$seed.geno" "$out/h.tsv" 2>/dev/null | awk '{print $2}')
  fi
  printf '%-8s | %14.3f %14s\n' "$seed" "$ll" "$h"
  lows+=("$ll")
done
printf '%s\n' "${lows[@]}" | sort -g | awk 'NR==1{lo=$1} {hi=$1} END{printf "spread of --best: %.3f (%.3f to %.3f)\n", hi-lo, lo, hi}'
