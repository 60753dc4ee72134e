#!/usr/bin/env python3
"""Writes the shipped example genotype files, deterministically.

Individuals are drawn as pairs of haplotypes copied from a few founder
haplotypes, with occasional recombination between founders and rare
mutation, so that the loci are linked as in real data. A few alleles are
set to 0 (missing).

    python3 examples/make_examples.py        # rewrites the files in examples/
"""
import os
import random


def simulate(rng, alleles, individuals, founders, recombination, mutation, missing):
    nloci = len(alleles)
    pool = [[rng.randint(1, a) for a in alleles] for _ in range(founders)]
    weights = [rng.random() + 0.2 for _ in range(founders)]

    def haplotype():
        current = rng.choices(range(founders), weights)[0]
        out = []
        for l in range(nloci):
            if rng.random() < recombination:
                current = rng.choices(range(founders), weights)[0]
            allele = pool[current][l]
            if rng.random() < mutation:
                allele = rng.randint(1, alleles[l])
            out.append(allele)
        return out

    lines = []
    for _ in range(individuals):
        a, b = haplotype(), haplotype()
        tokens = []
        for l in range(nloci):
            x, y = a[l], b[l]
            if rng.random() < missing:
                x = 0
            tokens += [str(x), str(y)]
        lines.append(" ".join(tokens))
    return "%d\n%s\n%d\n%s\n" % (nloci, " ".join(map(str, alleles)), individuals, "\n".join(lines))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(20261222)
    files = {
        # 24 biallelic loci: four segments, ligated pairwise.
        "snp.geno": simulate(rng, [2] * 24, 300, 6, 0.02, 0.005, 0.002),
        # HLA-like: 11 loci of 3 to 30 alleles in two segments; alleles are
        # grouped, then refined, and the segments are ligated in one group.
        "many_alleles.geno": simulate(rng, [12, 30, 5, 8, 21, 4, 16, 9, 3, 14, 6], 250, 12, 0.05, 0.01, 0.003),
    }
    for name, text in files.items():
        with open(os.path.join(here, name), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
