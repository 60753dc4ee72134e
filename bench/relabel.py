#!/usr/bin/env python3
"""A genotype file with each locus's allele numbers permuted at random: the
same data under another coding, for how much an estimate depends on it.

    python3 bench/relabel.py IN.geno OUT.geno SEED
"""
import random
import sys


def main():
    source, target, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    lines = open(source).read().splitlines()
    header = lines[:2]
    counts = [int(x) for x in header[1].split()]
    rng = random.Random(seed)
    codes = []
    for k in counts:
        numbers = list(range(1, k + 1))
        rng.shuffle(numbers)
        codes.append({0: 0, **{a + 1: numbers[a] for a in range(k)}})
    out = header + [lines[2]]
    for line in lines[3:3 + int(lines[2])]:
        cells = [int(x) for x in line.split()]
        out.append(" ".join(str(codes[i // 2][a]) for i, a in enumerate(cells)))
    open(target, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
