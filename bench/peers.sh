#!/usr/bin/env bash
# hapfreq (default and --best) side by side with R haplo.stats' haplo.em on
# the same complete individuals, in one run: log-likelihood, wall time and,
# for simulated data, the distance to the true frequencies.
#
#   bash bench/peers.sh [DATASET ...]
#
# Datasets: hla3 and hla11 (the shared HLA demo file, its last 3 loci and
# all 11, complete individuals), sim5 and sim11 (5000 simulated donors, 5
# and 11 loci, bench/hla_sim.py), sim5_100k and sim11_100k (the same with
# 100,000 donors; not in the default list), snp100 (100 SNPs x 2000,
# bench/datasets.py), snp100t (100 SNPs x 2000 drawn from the phased panel
# of Debian's shapeit4-example by bench/panel_sim.py, with its truth; not in
# the default list). "no pair": individuals the final table leaves without a
# haplotype pair (the program's warning), default/--best.
# haplo.em comes from Debian's r-cran-haplo.stats; without it its columns
# say "-". HAPLO_EM_TIMEOUT (seconds, default 1800) bounds each of its calls.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/hapfreq ] || { cmake -S . -B build >/dev/null && cmake --build build -j >/dev/null; }
mkdir -p bench/data bench/out
demo=${HLA_DEMO:-../shared/data/hla_demo.geno}
timeout_s=${HAPLO_EM_TIMEOUT:-1800}
datasets=("$@")
[ ${#datasets[@]} -gt 0 ] || datasets=(hla3 hla11 sim5 sim11 snp100)

complete_only() {  # the individuals without a missing allele
  awk 'NR<=2{print; next} NR==3{next} {ok=1; for(i=1;i<=NF;i++) if($i==0) ok=0; if(ok) l[++n]=$0}
       END{print n; for(i=1;i<=n;i++) print l[i]}' "$1"
}

prepare() {
  local name=$1 file=bench/data/peer_$1.geno
  case $name in
    hla3) awk 'NR==1{print 3; next} NR==2{print $9, $10, $11; next} NR==3{print; next}
               {print $17,$18,$19,$20,$21,$22}' "$demo" | complete_only /dev/stdin > "$file" ;;
    hla11) complete_only "$demo" > "$file" ;;
    sim5) python3 bench/hla_sim.py "$file" bench/data/peer_sim5.truth.tsv 5 5000 5 ;;
    sim11) python3 bench/hla_sim.py "$file" bench/data/peer_sim11.truth.tsv 11 5000 11 ;;
    sim5_100k) python3 bench/hla_sim.py "$file" bench/data/peer_sim5_100k.truth.tsv 5 100000 5 ;;
    sim11_100k) python3 bench/hla_sim.py "$file" bench/data/peer_sim11_100k.truth.tsv 11 100000 11 ;;
    snp100t) python3 bench/panel_sim.py bench/data/peer_snp100t 100 2000 1 >/dev/null ;;
    snp100) cp "$(python3 bench/datasets.py bench/data snp100_2k)" /tmp/peer_snp.geno && complete_only /tmp/peer_snp.geno > "$file" ;;
  esac
  echo "$file"
}

field() { grep -o "\"$2\": [-0-9.e]*" "$1" | head -1 | grep -o '[-0-9.e]*$'; }
# A log-likelihood with two decimals, "null" where the summary has none.
ll2() { if [ -n "$1" ]; then printf '%.2f' "$1"; else printf null; fi; }
# Individuals the run's warning says are left without a pair (0 without it).
unexplained() { grep -o '[0-9]* of [0-9]* [a-z ]*have no haplotype pair' "$1" | awk '{print $1}' | grep . || echo 0; }

printf '%-10s %6s | %12s %8s | %12s %8s | %12s %8s | %-9s | %s\n' data indiv "default ll" "time" "--best ll" "time" "haplo.em ll" "time" "no pair" "TV default/best/haplo.em"
for name in "${datasets[@]}"; do
  file=$(prepare "$name")
  n=$(sed -n 3p "$file")
  /usr/bin/time -f '%e' -o bench/out/t.txt build/hapfreq --summary bench/out/d.json --haplotypes bench/out/d.tsv "$file" bench/out/d.report 2>bench/out/d.err
  d_ll=$(field bench/out/d.json log_likelihood); d_t=$(cat bench/out/t.txt)
  /usr/bin/time -f '%e' -o bench/out/t.txt build/hapfreq --best --summary bench/out/b.json --haplotypes bench/out/b.tsv "$file" bench/out/b.report 2>bench/out/b.err
  b_ll=$(field bench/out/b.json log_likelihood); b_t=$(cat bench/out/t.txt)
  nopair="$(unexplained bench/out/d.err)/$(unexplained bench/out/b.err)"
  h_ll=-; h_t=-
  if command -v Rscript >/dev/null && Rscript -e 'library(haplo.stats)' >/dev/null 2>&1; then
    if out=$(timeout "$timeout_s" Rscript bench/haplo_em.R "$file" bench/out/h.tsv 2>/dev/null); then
      h_ll=$(echo "$out" | awk '{print $2}'); h_t=$(echo "$out" | awk '{print $4}')
    else
      h_ll="failed"; rm -f bench/out/h.tsv
    fi
  fi
  tv=""
  truth=bench/data/peer_$name.truth.tsv
  if [ -f "$truth" ]; then
    tv="$(python3 bench/tv_distance.py "$truth" hapfreq bench/out/d.tsv)/$(python3 bench/tv_distance.py "$truth" hapfreq bench/out/b.tsv)"
    [ -f bench/out/h.tsv ] && [ "$h_ll" != failed ] && tv="$tv/$(python3 bench/tv_distance.py "$truth" haplo.em bench/out/h.tsv)"
  fi
  # A null log-likelihood (an individual without a pair) is printed as such.
  printf '%-10s %6s | %12s %8s | %12s %8s | %12s %8s | %-9s | %s\n' "$name" "$n" "$(ll2 "$d_ll")" "$d_t" "$(ll2 "$b_ll")" "$b_t" "$h_ll" "$h_t" "$nopair" "$tv"
done
