#!/usr/bin/env bash
# The whole program against its peers, one table from one run: hapfreq on
# one and on several threads (wall time, peak memory, time inside its EMs),
# the haplo.em call alone (R start-up excluded), and Beagle 5 and SHAPEIT4
# phasing the same individuals from a VCF, each on one thread; for every
# method the total-variation distance of its haplotype frequencies to the
# true ones.
#
#   bash bench/process.sh [DATASET ...]
#   THREADS=2 bash bench/process.sh      # the several-threads column (default 4)
#
# Datasets: panel50_1k, panel100_2k, panel200_20k (real haplotypes of the
# reference panel in Debian's shapeit4-example, resampled into 1000, 2000 and
# 20,000 individuals; bench/panel_sim.py) and hla5_1m (a million simulated
# donors at 5 HLA loci of 28/12/11/30/14 alleles, about 690,000 genotype
# classes; bench/hla_sim.py; hapfreq only). Peers that are not installed,
# and haplo.em beyond 100 SNPs x 2000, show "-". PEER_TIMEOUT (seconds,
# default 1800) bounds each peer run.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/hapfreq ] || { cmake -S . -B build >/dev/null && cmake --build build -j >/dev/null; }
mkdir -p bench/data bench/out
threads=${THREADS:-4}
timeout_s=${PEER_TIMEOUT:-1800}
panel=/usr/share/doc/shapeit4/examples/test/reference.vcf.gz
datasets=("$@")
[ ${#datasets[@]} -gt 0 ] || datasets=(panel50_1k panel100_2k panel200_20k hla5_1m)

prepare() {  # NAME -> bench/data/NAME.{geno,truth.tsv}[,vcf.gz]
  local name=$1 base=bench/data/$1
  [ -f "$base.geno" ] || case $name in
    panel50_1k) python3 bench/panel_sim.py "$base" 50 1000 2 "$panel" ;;
    panel100_2k) python3 bench/panel_sim.py "$base" 100 2000 3 "$panel" ;;
    panel200_20k) python3 bench/panel_sim.py "$base" 200 20000 1 "$panel" ;;
    hla5_1m) python3 bench/hla_sim.py "$base.geno" "$base.truth.tsv" 5 1000000 7 28,12,11,30,14 3000 0.2 0.05 ;;
  esac
  if [ -f "$base.vcf" ] && [ ! -f "$base.vcf.gz" ] && command -v bgzip >/dev/null; then
    bgzip -f "$base.vcf" && tabix -f -p vcf "$base.vcf.gz"
  fi
}

field() { grep -o "\"$2\": [-0-9.e]*" "$1" | head -1 | grep -o '[-0-9.e]*$'; }
tv() { python3 bench/tv_distance.py "$1" "$2" "$3"; }
fastest() {  # COMMAND... ; the fastest wall time of three runs, start-up included
  local best="" t0 t1 t
  for _ in 1 2 3; do
    t0=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    t1=$EPOCHREALTIME
    t=$(echo "$t0 $t1" | awk '{ printf "%.4f", $2 - $1 }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
timed() {  # OUT_TIME_FILE COMMAND... ; prints nothing, leaves "seconds peak_kb" or fails
  local out=$1
  shift
  timeout "$timeout_s" /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null 2>&1
}

printf '| data | individuals | hapfreq 1 thread: s / peak MB / EM s (fastest of 3) | %s threads: s (speed-up) | haplo.em call s | Beagle s | SHAPEIT4 s | TV hapfreq / haplo.em / Beagle / SHAPEIT4 |\n' "$threads"
printf '|---|---|---|---|---|---|---|---|\n'
for name in "${datasets[@]}"; do
  prepare "$name"
  base=bench/data/$name
  truth=$base.truth.tsv
  n=$(sed -n 3p "$base.geno")
  loci=$(sed -n 1p "$base.geno")

  timed bench/out/t1.txt build/hapfreq --threads 1 --summary bench/out/p1.json --haplotypes bench/out/p1.tsv \
    "$base.geno" bench/out/p1.report
  read -r _ peak1 < bench/out/t1.txt
  em1=$(field bench/out/p1.json seconds)
  h1=$(fastest build/hapfreq --threads 1 "$base.geno" bench/out/p1.report)
  hn=$(fastest build/hapfreq --threads "$threads" "$base.geno" bench/out/pn.report)
  cmp -s bench/out/p1.report bench/out/pn.report || hn="$hn (differs!)"
  tv_h=$(tv "$truth" hapfreq bench/out/p1.tsv)

  he=-; tv_e=-
  if [ "$loci" -le 100 ] && [ "$n" -le 2000 ] && command -v Rscript >/dev/null &&
     Rscript -e 'library(haplo.stats)' >/dev/null 2>&1; then
    if out=$(timeout "$timeout_s" Rscript bench/haplo_em.R "$base.geno" bench/out/e.tsv 2>/dev/null); then
      he=$(echo "$out" | awk '{print $4}')
      tv_e=$(tv "$truth" haplo.em bench/out/e.tsv)
    else
      he=failed
    fi
  fi

  hb=-; tv_b=-
  if [ -f "$base.vcf.gz" ] && command -v beagle >/dev/null; then
    if timed bench/out/tb.txt java -XX:ActiveProcessorCount=1 -jar /usr/share/beagle/beagle.jar \
         gt="$base.vcf.gz" out=bench/out/beagle nthreads=1; then
      read -r hb _ < bench/out/tb.txt
      python3 bench/phased_frequencies.py bench/out/beagle.vcf.gz bench/out/b.tsv
      tv_b=$(tv "$truth" haplo.em bench/out/b.tsv)
    else
      hb=failed
    fi
  fi

  hs=-; tv_s=-
  if [ -f "$base.vcf.gz" ] && command -v shapeit4 >/dev/null; then
    contig=$(zcat "$base.vcf.gz" | awk '!/^#/ { print $1; exit }') || true
    if timed bench/out/ts.txt shapeit4 --input "$base.vcf.gz" --region "$contig" \
         --output bench/out/shapeit.vcf.gz --thread 1; then
      read -r hs _ < bench/out/ts.txt
      python3 bench/phased_frequencies.py bench/out/shapeit.vcf.gz bench/out/s.tsv
      tv_s=$(tv "$truth" haplo.em bench/out/s.tsv)
    else
      hs=failed
    fi
  fi

  speedup=$(echo "$h1 $hn" | awk '{ if ($2 + 0 > 0) printf "%.1fx", $1 / $2; else print "-" }')
  printf '| %s (%s loci) | %s | %s / %d / %s | %s (%s) | %s | %s | %s | %s / %s / %s / %s |\n' \
    "$name" "$loci" "$n" "$h1" $((peak1 / 1024)) "$em1" "$hn" "$speedup" "$he" "$hb" "$hs" \
    "$tv_h" "$tv_e" "$tv_b" "$tv_s"
done
