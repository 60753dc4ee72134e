#!/usr/bin/env python3
"""Simulated genotypes with missing alleles, and their true haplotypes.

    python3 bench/missing_sim.py snp OUT.geno OUT.truth.tsv SEED     # 100 SNPs x 2000, 1% of alleles missing
    python3 bench/missing_sim.py hla OUT.geno OUT.truth.tsv SEED     # 5000 donors x 5 HLA loci, hla_demo's rates

Haplotypes as in bench/hla_sim.py (ancestral haplotypes with skewed
frequencies, recombination, mutation); then each allele is set to 0 with
its locus's missing rate, independently (missing at random). The truth is
the sample's 2N haplotypes before any allele was hidden.
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hla_sim import donor_haplotypes, truth_text, write_files  # noqa: E402

# Missing rates per allele from hla_demo's loci 1, 6, 7, 8 and 9 (28, 5,
# 12, 9 and 11 alleles): the individuals with a missing allele there, of 220.
HLA_ALLELES = [28, 5, 12, 9, 11]
HLA_MISSING = [19 / 220.0, 28 / 220.0, 1 / 220.0, 4 / 220.0, 0.5 / 220.0]


def simulate(alleles, individuals, missing, seed, **haplotypes):
    rng = random.Random(seed)
    lines, counts = [], {}
    for a, b in donor_haplotypes(rng, alleles, individuals, **haplotypes):
        for h in (a, b):
            counts[h] = counts.get(h, 0) + 1
        tokens = []
        for l in range(len(alleles)):
            for x in (a[l], b[l]):
                tokens.append("0" if rng.random() < missing[l] else str(x))
        lines.append(" ".join(tokens))
    geno = "%d\n%s\n%d\n%s\n" % (len(alleles), " ".join(map(str, alleles)), individuals, "\n".join(lines))
    return geno, truth_text(counts, individuals)


def main():
    kind, out, truth_out, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if kind == "snp":
        geno, truth = simulate([2] * 100, 2000, [0.01] * 100, seed, ancestors=8, recombination=0.001, mutation=0.0002)
    else:
        geno, truth = simulate(HLA_ALLELES, 5000, HLA_MISSING, seed)
    write_files(out, geno, truth_out, truth)


if __name__ == "__main__":
    main()
