#!/usr/bin/env python3
"""Two simulated populations with known phase, for haplotype F_ST.

Each population draws its haplotypes from a table of its own: one shared
set of haplotypes at frequencies that differ between the populations (a
Dirichlet draw around common weights), plus a few of its own. Writes the
genotype file of both (population A's individuals, then B's, interleaved),
the population table (sample number -> population) and prints Hudson's
F_ST of the true haplotypes, counted exactly as hapfreq counts it from
estimated frequencies (1 - mean Hw / Hb, Hw with 2n/(2n-1)).

    python3 bench/strata_sim.py OUT.geno OUT.strata.tsv LOCI INDIVIDUALS SEED [CONCENTRATION [ALLELES]]

ALLELES: the loci's allele counts, comma separated (few alleles make phase
ambiguous in most heterozygous individuals).
"""
import random
import sys


def table(rng, loci, alleles, shared, own):
    haps = set()
    while len(haps) < shared:
        haps.add(tuple(rng.randint(1, a) for a in alleles[:loci]))
    common = sorted(haps)
    extra = []
    while len(extra) < 2 * own:
        h = tuple(rng.randint(1, a) for a in alleles[:loci])
        if h not in haps:
            haps.add(h)
            extra.append(h)
    return common, extra[:own], extra[own:]


def frequencies(rng, common, own, concentration):
    base = [1.0 / (k + 1) ** 1.2 for k in range(len(common))]
    w = [rng.gammavariate(concentration * b, 1.0) for b in base]
    w += [rng.gammavariate(concentration * 0.02, 1.0) + 0.002 for _ in own]
    total = sum(w)
    return common + own, [x / total for x in w]


def hudson(pops):
    def freq(chroms):
        f = {}
        for h in chroms:
            f[h] = f.get(h, 0) + 1
        return {h: c / len(chroms) for h, c in f.items()}
    fs = [freq(c) for c in pops]
    hw = [len(c) / (len(c) - 1) * (1 - sum(p * p for p in f.values())) for c, f in zip(pops, fs)]
    hb = 1 - sum(p * fs[1].get(h, 0.0) for h, p in fs[0].items())
    return 1 - (sum(hw) / 2) / hb


def main():
    out, strata, loci, n, seed = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    concentration = float(sys.argv[6]) if len(sys.argv) > 6 else 20.0
    rng = random.Random(seed)
    alleles = [int(a) for a in sys.argv[7].split(',')] if len(sys.argv) > 7 else [12, 9, 11, 14, 8, 10]
    alleles = alleles[:loci]
    shared = 30 if len(sys.argv) <= 7 else 16
    common, own_a, own_b = table(rng, loci, alleles, shared, 4)
    pops = []
    for own in (own_a, own_b):
        haps, w = frequencies(rng, common, own, concentration)
        pops.append([rng.choices(haps, w)[0] for _ in range(2 * n)])
    rows, names = [], []
    for i in range(n):
        for name, chroms in zip("AB", pops):
            a, b = chroms[2 * i], chroms[2 * i + 1]
            rows.append(" ".join(f"{x} {y}" for x, y in zip(a, b)))
            names.append(name)
    with open(out, "w") as f:
        f.write(f"{loci}\n{' '.join(map(str, alleles))}\n{len(rows)}\n")
        f.write("\n".join(rows) + "\n")
    with open(strata, "w") as f:
        f.write("id\tpopulation\n")
        for i, name in enumerate(names):
            f.write(f"{i + 1}\t{name}\n")
    print(f"{hudson(pops):.6f}")


if __name__ == "__main__":
    main()
