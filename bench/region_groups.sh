#!/usr/bin/env bash
# When grouping regions into jobs pays: 500 windows of 50 sites (adjacent,
# 25,000 sites over 200 individuals made of 8 founder haplotypes), run as a
# serial shell loop of hapfreq calls and as the Snakemake workflow with
# -j JOBS (default 3) at regions_per_job 1, 10, 20 and 50, each from a folder of
# its own holding config/config.yaml. Prints the wall time of each.
#
#   bash bench/region_groups.sh
#   JOBS=4 WINDOWS=200 bash bench/region_groups.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
for tool in snakemake bgzip tabix; do
  command -v "$tool" >/dev/null || { echo "region_groups: $tool is not installed"; exit 1; }
done
[ -x build/hapfreq ] || { echo "region_groups: build/hapfreq is missing"; exit 1; }
jobs=${JOBS:-3}
windows=${WINDOWS:-500}
sites=50
work=$root/bench/out/region_groups
rm -rf "$work" && mkdir -p "$work"
python3 - "$work/cohort.vcf" "$windows" "$sites" <<'PY'
import random, sys
path, windows, sites = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
total = windows * sites
founders = [[rng.random() < 0.3 for _ in range(total)] for _ in range(8)]
people = [(rng.randrange(8), rng.randrange(8)) for _ in range(200)]
with open(path, "w") as f:
    f.write("##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n")
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join("S%d" % i for i in range(200)) + "\n")
    for s in range(total):
        calls = "\t".join("%d/%d" % (founders[a][s], founders[b][s]) for a, b in people)
        f.write("1\t%d\t.\tA\tG\t.\tPASS\t.\tGT\t%s\n" % (1000 + 10 * s, calls))
    # Windows of `sites` adjacent sites, as a BED file.
    with open(path.replace(".vcf", ".bed"), "w") as bed:
        for w in range(windows):
            bed.write("1\t%d\t%d\n" % (1000 + 10 * w * sites - 1, 1000 + 10 * (w + 1) * sites - 1))
PY
bgzip -f "$work/cohort.vcf" && tabix -f -p vcf "$work/cohort.vcf.gz"
vcf=$work/cohort.vcf.gz
bed=$work/cohort.bed
seconds() { python3 -c 'import sys,time; print("%.2f" % (time.time() - float(sys.argv[1])))' "$1"; }

start=$(date +%s.%N)
mkdir -p "$work/loop"
while read -r chrom begin end; do
  build/hapfreq --region "$chrom:$((begin + 1))-$end" --haplotypes "$work/loop/$begin.tsv" "$vcf" "$work/loop/$begin.report"
done < "$bed"
echo "serial loop of $windows runs: $(seconds "$start") s"

for per in 1 10 20 50; do
  project=$work/project_$per
  mkdir -p "$project/config"
  printf 'hapfreq: %s\nvcf: %s\nregions: %s\nregions_per_job: %d\n' "$root/build/hapfreq" "$vcf" "$bed" "$per" \
    > "$project/config/config.yaml"
  start=$(date +%s.%N)
  (cd "$project" && snakemake -s "$root/workflow/Snakefile" -j "$jobs" -q >/dev/null 2>"$work/snakemake_$per.log")
  echo "workflow -j $jobs, regions_per_job $per: $(seconds "$start") s"
done
