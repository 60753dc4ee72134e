#!/usr/bin/env python3
"""Haplotype frequencies from a phased VCF (a phasing peer's output): each
sample's two haplotypes over every site, counted over the 2N haplotypes,
with alleles numbered from 1 as in the genotype file.

    python3 bench/phased_frequencies.py PHASED.vcf[.gz] OUT.tsv

OUT.tsv has the format of the truth files: alleles (space separated), tab,
frequency; bench/tv_distance.py reads it as "haplo.em" output.
"""
import gzip
import sys


def main():
    path, out = sys.argv[1], sys.argv[2]
    opener = gzip.open if path.endswith(".gz") else open
    haplotypes = None
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            calls = line.rstrip("\n").split("\t")[9:]
            if haplotypes is None:
                haplotypes = [[] for _ in range(2 * len(calls))]
            for i, call in enumerate(calls):
                gt = call.split(":")[0].replace("/", "|").split("|")
                haplotypes[2 * i].append(str(int(gt[0]) + 1))
                haplotypes[2 * i + 1].append(str(int(gt[1]) + 1))
    counts = {}
    for h in haplotypes or []:
        key = " ".join(h)
        counts[key] = counts.get(key, 0) + 1
    total = float(len(haplotypes or []))
    with open(out, "w") as f:
        for key, c in sorted(counts.items()):
            f.write("%s\t%.17g\n" % (key, c / total))


if __name__ == "__main__":
    main()
