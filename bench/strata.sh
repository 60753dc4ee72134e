#!/usr/bin/env bash
# Populations compared: hla.demo's DQB and DRB by sex against haplo.em per
# stratum, and haplotype F_ST from unphased genotypes against the true
# haplotypes of simulated populations.
#   bash bench/strata.sh BUILD/hapfreq [PERMUTATIONS]
set -eu
bin=$1; B=${2:-200}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
Rscript "$here/strata_haplo_em.R" "$tmp" "$B"
# Loci 7 (DQB) and 9 (DRB) of the 11 of hla_demo.geno, which numbers its
# rows as hla.demo does.
awk 'NR==1{print 2; next} NR==2{print $7, $9; next} NR==3{print; next} {print $13,$14,$17,$18}' \
  "$here/../tests/data/hla_demo.geno" > "$tmp/dqb_drb.geno"
for opts in "--best --missing use" "--best --missing use --prune-loss 0"; do
  for t in 1 4; do
    start=$(date +%s.%N)
    $bin $opts --threads $t --strata "$tmp/sex.tsv" --permutations "$B" --summary "$tmp/s.json" "$tmp/dqb_drb.geno" "$tmp/r"
    end=$(date +%s.%N)
    python3 - "$tmp/s.json" "$opts" "$t" "$start" "$end" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))["strata"]
lnl = " ".join(f"male={p['name']} {p['log_likelihood']:.4f}" for p in s["populations"])
print(f"hapfreq {sys.argv[2]} --threads {sys.argv[3]}: lnL {lnl} pooled {s['pooled']['log_likelihood']:.4f} "
      f"G {s['g']:.4f} reaching {s['permutations_at_least']} of {s['permutations']} p {s['p_value']:.4f} "
      f"F_ST {s['fst']:.5f} ({float(sys.argv[5]) - float(sys.argv[4]):.2f} s)")
PY
  done
done
for case in "3 500 1 20 12,9,11" "5 500 2 20 12,9,11,14,8" "6 500 1 20 2,2,2,3,2,2" "6 500 2 20 2,2,2,3,2,2" "6 500 3 20 2,2,2,3,2,2"; do
  set -- $case
  if [ "$1" -le 5 ]; then truth=$(python3 "$here/strata_sim.py" "$tmp/sim.geno" "$tmp/sim.tsv" $1 $2 $3 $4)
  else truth=$(python3 "$here/strata_sim.py" "$tmp/sim.geno" "$tmp/sim.tsv" $1 $2 $3 $4 $5); fi
  $bin --best --threads 4 --strata "$tmp/sim.tsv" --summary "$tmp/sim.json" "$tmp/sim.geno" "$tmp/sim.out"
  est=$(python3 -c "import json,sys; print('%.6f' % json.load(open(sys.argv[1]))['strata']['fst'])" "$tmp/sim.json")
  python3 -c "import sys; t, e = float(sys.argv[1]), float(sys.argv[2]); print(f'simulated loci {sys.argv[3]} alleles {sys.argv[4]} seed {sys.argv[5]}: F_ST true haplotypes {t:.6f}, unphased {e:.6f}, difference {e - t:+.6f}')" "$truth" "$est" "$1" "$5" "$3"
done
