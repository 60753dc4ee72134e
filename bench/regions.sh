#!/usr/bin/env bash
# Many regions of one large VCF: 172 windows of 50 consecutive sites (a
# window every 43 sites) over 20,000 individuals made of the real haplotypes
# of the shapeit4-example panel (bench/panel_sim.py, 7,375 common sites), run
# as a serial shell loop of hapfreq calls and as the Snakemake workflow with
# -j JOBS (default 4); prints both wall times and the peak memory per job
# beside a single run's.
#
#   bash bench/regions.sh
#   JOBS=2 bash bench/regions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/hapfreq ] || { cmake -S . -B build >/dev/null && cmake --build build -j >/dev/null; }
for tool in snakemake bcftools bgzip tabix; do
  command -v "$tool" >/dev/null || { echo "regions: $tool is not installed"; exit 1; }
done
jobs=${JOBS:-4}
mkdir -p bench/data bench/out
vcf=bench/data/regions_20k.vcf.gz
if [ ! -f "$vcf.tbi" ]; then
  python3 bench/panel_sim.py --vcf-only bench/data/regions_20k 7375 20000 4
  bgzip -f bench/data/regions_20k.vcf && tabix -f -p vcf "$vcf"
fi
export PATH="$PWD/build:$PATH"
work=bench/out/regions
rm -rf "$work" && mkdir -p "$work"
bcftools query -f '%CHROM\t%POS\n' "$vcf" | python3 workflow/scripts/windows.py 50 43 > "$work/windows.bed"
echo "windows: $(wc -l < "$work/windows.bed")"

# The serial loop, as a user would write it; each run's peak memory kept.
start=$EPOCHREALTIME
while read -r chrom begin end; do
  hapfreq --region "$chrom:$((begin + 1))-$end" --haplotypes "$work/loop.tsv" --summary "$work/loop.json" \
    "$vcf" "$work/loop.report" 2>/dev/null
  grep -o '"peak_memory_kb": [0-9]*' "$work/loop.json" | grep -o '[0-9]*$' >> "$work/loop_peaks.txt"
done < "$work/windows.bed"
loop=$(echo "$start $EPOCHREALTIME" | awk '{ printf "%.1f", $2 - $1 }')

cat > "$work/config.yaml" <<EOF
vcf: $PWD/$vcf
window_sites: 50
step_sites: 43
outdir: results
threads: 1
mem_mb: 4000
EOF
start=$EPOCHREALTIME
snakemake -s "$PWD/workflow/Snakefile" --configfile "$work/config.yaml" --directory "$work" -j "$jobs" -q \
  --scheduler greedy >/dev/null 2>&1
flow=$(echo "$start $EPOCHREALTIME" | awk '{ printf "%.1f", $2 - $1 }')

peaks=$(awk -F'\t' 'NR > 1 { if ($7 > max) max = $7 } END { printf "%.0f", max / 1024 }' "$work/results/summary.tsv")
single=$(sort -n "$work/loop_peaks.txt" | tail -n 1 | awk '{ printf "%.0f", $1 / 1024 }')
rows=$(($(wc -l < "$work/results/summary.tsv") - 1))
echo "serial loop: $loop s; workflow -j $jobs: $flow s ($rows regions); largest peak of a job: $peaks MB (of a loop run: $single MB)"
