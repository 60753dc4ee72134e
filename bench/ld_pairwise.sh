#!/usr/bin/env bash
# How far D' (and r2) of the estimate over all loci lie from each pair's own
# two-locus estimate (--ld-pairwise), with the same settings.
#   bench/ld_pairwise.sh build/hapfreq [INPUT] [OPTIONS...]
set -eu
hapfreq=$1; input=${2:-/work/shared/data/hla_demo.geno}; shift; [ $# -gt 0 ] && shift
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$hapfreq" "$@" --ld "$tmp/all.tsv" "$input" "$tmp/r1"
start=$(date +%s.%N)
"$hapfreq" "$@" --ld-pairwise --ld "$tmp/pairs.tsv" "$input" "$tmp/r2"
end=$(date +%s.%N)
python3 - "$tmp/all.tsv" "$tmp/pairs.tsv" "$start" "$end" <<'PY'
import sys
def read(path):
    with open(path) as f:
        next(f)
        return {(c[0], c[1]): (float(c[2]), float(c[3])) for c in (l.rstrip("\n").split("\t") for l in f)}
a, b = read(sys.argv[1]), read(sys.argv[2])
for k, name in ((0, "D'"), (1, "r2")):
    d = [abs(a[p][k] - b[p][k]) for p in a]
    worst = max(a, key=lambda p: abs(a[p][k] - b[p][k]))
    print(f"{name}: {len(d)} pairs, mean |difference| {sum(d) / len(d):.4f}, largest {max(d):.4f} "
          f"({worst[0]}-{worst[1]}: {a[worst][k]:.4f} over all loci, {b[worst][k]:.4f} alone)")
print(f"--ld-pairwise run: {float(sys.argv[4]) - float(sys.argv[3]):.2f} s")
PY
