#!/usr/bin/env python3
"""Simulated HLA donors with realistic diversity, and their true haplotypes.

Ancestral haplotypes with skewed (Zipf-like) frequencies and skewed allele
frequencies per locus; each donor haplotype copies one ancestral haplotype,
switches to another at each locus boundary with a small probability
(recombinant haplotypes), and mutates an allele now and then (drawn from the
locus's allele frequencies). Writes the genotype file (all individuals
complete) and the true haplotype frequencies of the sample (its 2N
haplotypes), for the distance to the truth.

    python3 bench/hla_sim.py OUT.geno OUT.truth.tsv LOCI DONORS SEED [ALLELES [ANCESTORS RECOMBINATION MUTATION]]

ALLELES: the allele counts of the loci, comma separated (by default the
first LOCI of a list of 11 HLA-like loci); the last three tune diversity.
"""
import itertools
import random
import sys

ALLELES = [28, 40, 20, 25, 15, 12, 9, 11, 30, 14, 18]


def zipf_weights(rng, n, s):
    w = [1.0 / (k + 1) ** s for k in range(n)]
    rng.shuffle(w)
    return w


def donor_haplotypes(rng, alleles, donors, ancestors=300, recombination=0.02, mutation=0.01):
    """The two haplotypes of each donor, as tuples of alleles from 1."""
    loci = len(alleles)
    allele_weights = [zipf_weights(rng, a, 1.1) for a in alleles]
    # Cumulative weights made once: the same draws as passing the weights
    # each time, without summing them at every draw.
    allele_cumulative = [list(itertools.accumulate(w)) for w in allele_weights]
    pool = [[rng.choices(range(1, a + 1), cum_weights=c)[0] for a, c in zip(alleles, allele_cumulative)]
            for _ in range(ancestors)]
    ancestor_cumulative = list(itertools.accumulate(1.0 / (k + 1) ** 1.2 for k in range(ancestors)))
    everyone = range(ancestors)
    allele_ranges = [range(1, a + 1) for a in alleles]

    def haplotype():
        current = rng.choices(everyone, cum_weights=ancestor_cumulative)[0]
        out = []
        for l in range(loci):
            if l > 0 and rng.random() < recombination:
                current = rng.choices(everyone, cum_weights=ancestor_cumulative)[0]
            allele = pool[current][l]
            if rng.random() < mutation:
                allele = rng.choices(allele_ranges[l], cum_weights=allele_cumulative[l])[0]
            out.append(allele)
        return tuple(out)

    for _ in range(donors):
        yield haplotype(), haplotype()


def truth_text(counts, donors):
    """The sample's haplotype frequencies, one line each."""
    return "".join("%s\t%.17g\n" % (" ".join(map(str, h)), c / (2.0 * donors)) for h, c in sorted(counts.items()))


def simulate(loci, donors, seed, alleles=None, diversity=()):
    rng = random.Random(seed)
    alleles = alleles or ALLELES[:loci]
    lines, counts = [], {}
    for a, b in donor_haplotypes(rng, alleles, donors, *diversity):
        for h in (a, b):
            counts[h] = counts.get(h, 0) + 1
        lines.append(" ".join("%d %d" % (x, y) for x, y in zip(a, b)))
    geno = "%d\n%s\n%d\n%s\n" % (loci, " ".join(map(str, alleles)), donors, "\n".join(lines))
    return geno, truth_text(counts, donors)


def write_files(out, geno, truth_out, truth):
    """The genotype file and its truth, side by side."""
    for path, text in ((out, geno), (truth_out, truth)):
        with open(path, "w") as f:
            f.write(text)


def main():
    out, truth_out, loci, donors, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    alleles = [int(a) for a in sys.argv[6].split(",")] if len(sys.argv) > 6 else None
    diversity = (int(sys.argv[7]), float(sys.argv[8]), float(sys.argv[9])) if len(sys.argv) > 9 else ()
    geno, truth = simulate(loci, donors, seed, alleles, diversity)
    write_files(out, geno, truth_out, truth)


if __name__ == "__main__":
    main()
