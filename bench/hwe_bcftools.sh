#!/usr/bin/env bash
# --hwe against bcftools +fill-tags -t HWE (the exact test of Wigginton et al.)
# on simulated biallelic sites: every site's two p-values side by side and
# their largest differences.
#   bench/hwe_bcftools.sh build/hapfreq [SAMPLES SITES SEED]
set -eu
hapfreq=$1; samples=${2:-500}; sites=${3:-300}; seed=${4:-29}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
here=$(dirname "$0")
python3 "$here/hwe_vcf_sim.py" "$samples" "$sites" "$seed" > "$tmp/s.vcf"
"$hapfreq" --missing use --hwe "$tmp/h.tsv" "$tmp/s.vcf" "$tmp/r" 2>/dev/null
bcftools +fill-tags "$tmp/s.vcf" -- -t HWE | bcftools query -f '%ID\t%INFO/HWE\n' > "$tmp/b.tsv"
python3 - "$tmp/h.tsv" "$tmp/b.tsv" <<'PY'
import sys
h = {}
with open(sys.argv[1]) as f:
    next(f)
    for line in f:
        cells = line.rstrip("\n").split("\t")
        h[cells[0]] = (float(cells[5]), cells[6])
absolute = relative = 0.0
worst = None
n = below = tiny = 0
for line in open(sys.argv[2]):
    name, p = line.split()
    ours, method = h[name]
    theirs = float(p)
    if method != "exact":
        continue
    n += 1
    below += ours < 0.05
    d = abs(ours - theirs)
    absolute = max(absolute, d)
    # bcftools keeps the tag as a float: below 1.2e-38 it is subnormal, and
    # its relative precision is gone.
    if theirs < 1.2e-38:
        tiny += 1
        continue
    r = d / theirs
    if r > relative:
        relative, worst = r, (name, ours, theirs)
print(f"sites {n}, p < 0.05 at {below}")
print(f"largest |difference| {absolute:.3g}; largest relative difference {relative:.3g} at {worst}"
      f" over the {n - tiny} sites with bcftools' p >= 1.2e-38")
PY
