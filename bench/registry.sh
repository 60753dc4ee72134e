#!/usr/bin/env bash
# Registry-style HLA typings: simulated donors (bench/registry_sim.py) in
# every variant, 5,000 of them on one thread and 100,000 on four, and the
# 1,000 shared registry patients; one table of time, peak memory (from
# /usr/bin/time -v), haplotypes estimated, individuals the final table
# leaves without a haplotype pair, and distance to the donors' true
# haplotype frequencies (bench/registry_distance.py).
#
#   bash bench/registry.sh            (HAPFREQ=path/to/hapfreq, SEED=1, DONORS="5000 100000")
#
# GL input is given to the program as GL when it reads --format gl, and
# allele lists only when it reads them. Without --format gl the exact
# variants (true alleles, donors without lists, each list's first allele)
# go through bench/gl_to_geno.py, the genotype format with the numbering
# GL input gets, read with --missing use as GL input is by default; the
# rows with lists then say "needs lists". Files go to bench/out/registry/.
set -euo pipefail
cd "$(dirname "$0")/.."
HAPFREQ=${HAPFREQ:-build/hapfreq}
SEED=${SEED:-1}
DONORS=${DONORS:-"5000 100000"}
PATIENTS=${PATIENTS:-/work/shared/data/registry_patients.gl.txt.gz}
out=bench/out/registry
mkdir -p "$out"

# What the program reads: GL lines at all, and GL lines with allele lists.
printf 'x%%A*01:01+A*02:01^B*08:01+B*07:02\ny%%A*01:01+A*01:01^B*07:02+B*07:02\n' >"$out/probe_exact.gl"
printf 'x%%A*01:01/A*01:02+A*02:01^B*08:01+B*07:02\ny%%A*01:01+A*01:01^B*07:02+B*07:02\n' >"$out/probe_lists.gl"
reads_gl=no
reads_lists=no
"$HAPFREQ" --format gl "$out/probe_exact.gl" "$out/probe.report" >/dev/null 2>&1 && reads_gl=yes
[ "$reads_gl" = yes ] && "$HAPFREQ" --format gl "$out/probe_lists.gl" "$out/probe.report" >/dev/null 2>&1 && reads_lists=yes
echo "$HAPFREQ: --format gl $reads_gl, allele lists $reads_lists" >&2

# run NAME INPUT.gl THREADS TRUTH|-: one row of the table.
run() {
  local name=$1 gl=$2 threads=$3 truth=$4
  local individuals route input labels=""
  individuals=$(grep -c . "$gl")
  if grep -q '/' "$gl" && [ "$reads_lists" = no ]; then
    printf '%-22s %8s %-5s %8s %9s %11s %8s %10s\n' "$name" "$individuals" "-" "-" "-" "-" "-" "needs lists"
    return
  fi
  if [ "$reads_gl" = yes ]; then
    route=gl
    input=$gl
    set -- --format gl
  else
    route=geno
    input=$out/$name.geno
    labels=$out/$name.labels
    python3 bench/gl_to_geno.py "$gl" "$input" "$labels"
    set -- --missing use
  fi
  local table=$out/$name.haplotypes.tsv
  if ! /usr/bin/time -v -o "$out/$name.time" "$HAPFREQ" "$@" --threads "$threads" --haplotypes "$table" \
      "$input" "$out/$name.report" 2>"$out/$name.stderr"; then
    printf '%-22s %8s %-5s %8s %9s %11s %8s %10s\n' "$name" "$individuals" "$route" "-" "-" "-" "-" "failed (see $out/$name.stderr)"
    return
  fi
  local seconds peak haplotypes unexplained distance=-
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; printf "%.2f", s}' "$out/$name.time")
  peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$out/$name.time")
  haplotypes=$(($(wc -l <"$table") - 1))
  # Individuals the final table leaves without a haplotype pair, from the
  # program's warning.
  unexplained=$(sed -n 's/.*warning: \([0-9]*\) of .* no haplotype pair left.*/\1/p' "$out/$name.stderr")
  if [ "$truth" != - ]; then
    distance=$(python3 bench/registry_distance.py "$table" "$truth" $labels | cut -d' ' -f1)
  fi
  printf '%-22s %8s %-5s %8s %9s %11s %8s %10s\n' "$name" "$individuals" "$route" "$seconds" "$peak" "$haplotypes" "${unexplained:-0}" "$distance"
}

printf '%-22s %8s %-5s %8s %9s %11s %8s %10s\n' input individuals route "time (s)" "peak (MB)" haplotypes "no pair" distance
for n in $DONORS; do
  threads=1
  [ "$n" -ge 100000 ] && threads=4
  prefix=$out/donors$n
  python3 bench/registry_sim.py "$n" "$SEED" "$prefix" >&2
  for variant in lists exact dropped first; do
    run "donors${n}_$variant" "$prefix.$variant.gl" "$threads" "$prefix.truth.tsv"
  done
done
zcat -f "$PATIENTS" >"$out/patients_lists.gl"
# Each list cut to its first allele: from a '/' to the next '+' or '^'.
sed -E 's#/[^+^]*##g' "$out/patients_lists.gl" >"$out/patients_first.gl"
run patients_lists "$out/patients_lists.gl" 1 -
run patients_first "$out/patients_first.gl" 1 -
