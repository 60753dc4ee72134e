#!/usr/bin/env python3
"""Simulated genotypes with missing alleles, and their true haplotypes.

    python3 bench/missing_sim.py snp OUT.geno OUT.truth.tsv SEED     # 100 SNPs x 2000, 1% of alleles missing
    python3 bench/missing_sim.py hla OUT.geno OUT.truth.tsv SEED     # 5000 donors x 5 HLA loci, hla_demo's rates

Haplotypes as in bench/hla_sim.py (ancestral haplotypes with skewed
frequencies, recombination, mutation); then each allele is set to 0 with
its locus's missing rate, independently (missing at random). The truth is
the sample's 2N haplotypes before any allele was hidden.
"""
import random
import sys

# The share of missing alleles at each of hla_demo's loci 1, 6, 7, 8 and
# 9 (28, 5, 12, 9 and 11 alleles): 19, 28, 1, 4 and 0 of 440 alleles... as
# counted per individual with a missing allele there.
HLA_ALLELES = [28, 5, 12, 9, 11]
HLA_MISSING = [19 / 220.0, 28 / 220.0, 1 / 220.0, 4 / 220.0, 0.5 / 220.0]


def simulate(alleles, individuals, missing, seed, ancestors=300, recombination=0.02, mutation=0.01):
    rng = random.Random(seed)
    loci = len(alleles)
    weights = []
    for a in alleles:
        w = [1.0 / (k + 1) ** 1.1 for k in range(a)]
        rng.shuffle(w)
        weights.append(w)
    pool = [[rng.choices(range(1, a + 1), w)[0] for a, w in zip(alleles, weights)] for _ in range(ancestors)]
    ancestor_weights = [1.0 / (k + 1) ** 1.2 for k in range(ancestors)]

    def haplotype():
        current = rng.choices(range(ancestors), ancestor_weights)[0]
        out = []
        for l in range(loci):
            if l > 0 and rng.random() < recombination:
                current = rng.choices(range(ancestors), ancestor_weights)[0]
            allele = pool[current][l]
            if rng.random() < mutation:
                allele = rng.choices(range(1, alleles[l] + 1), weights[l])[0]
            out.append(allele)
        return tuple(out)

    lines, counts = [], {}
    for _ in range(individuals):
        a, b = haplotype(), haplotype()
        for h in (a, b):
            counts[h] = counts.get(h, 0) + 1
        tokens = []
        for l in range(loci):
            for x in (a[l], b[l]):
                tokens.append("0" if rng.random() < missing[l] else str(x))
        lines.append(" ".join(tokens))
    geno = "%d\n%s\n%d\n%s\n" % (loci, " ".join(map(str, alleles)), individuals, "\n".join(lines))
    truth = "".join("%s\t%.17g\n" % (" ".join(map(str, h)), c / (2.0 * individuals)) for h, c in sorted(counts.items()))
    return geno, truth


def main():
    kind, out, truth_out, seed = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    if kind == "snp":
        geno, truth = simulate([2] * 100, 2000, [0.01] * 100, seed, ancestors=8, recombination=0.001, mutation=0.0002)
    else:
        geno, truth = simulate(HLA_ALLELES, 5000, HLA_MISSING, seed)
    with open(out, "w") as f:
        f.write(geno)
    with open(truth_out, "w") as f:
        f.write(truth)


if __name__ == "__main__":
    main()
