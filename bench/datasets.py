#!/usr/bin/env python3
"""Benchmark datasets, generated deterministically (fixed seeds).

SNP-like data: haplotypes copied from a few founders with recombination
between them and rare mutation, so loci are linked as in real data.
HLA-like data: a few loci with 5 to 30 alleles, haplotypes from founders.

    python3 bench/datasets.py OUTDIR [NAME ...]
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
from make_examples import simulate  # noqa: E402


def snp(loci, individuals, seed, founders=8, recombination=0.01, mutation=0.001, missing=0.001):
    rng = random.Random(seed)
    return simulate(rng, [2] * loci, individuals, founders, recombination, mutation, missing)


def hla(alleles, individuals, seed, founders=40, recombination=0.05, mutation=0.01, missing=0.002):
    rng = random.Random(seed)
    return simulate(rng, alleles, individuals, founders, recombination, mutation, missing)


HLA11 = [28, 5, 4, 4, 3, 5, 12, 9, 11, 30, 14]

DATASETS = {
    # The peers' reference sizes.
    "snp50_1k": lambda: snp(50, 1000, 1),
    "snp100_2k": lambda: snp(100, 2000, 2),
    "hla11_220": lambda: hla(HLA11, 220, 3),
    # Many haplotypes that occur once: high mutation, little linkage.
    "snp100_300_unique": lambda: snp(100, 300, 4, founders=30, recombination=0.05, mutation=0.02),
    # Many individuals, few many-allele loci.
    "hla5_100k": lambda: hla([10, 30, 20, 15, 25], 100000, 5),
    # Growth with individuals (20 loci) and with loci (1000 individuals).
    "snp20_200": lambda: snp(20, 200, 6),
    "snp20_1k": lambda: snp(20, 1000, 6),
    "snp20_5k": lambda: snp(20, 5000, 6),
    "snp20_20k": lambda: snp(20, 20000, 6),
    "snp20_100k": lambda: snp(20, 100000, 6),
    "snp10_1k": lambda: snp(10, 1000, 7),
    "snp50_1k_b": lambda: snp(50, 1000, 7),
    "snp100_1k": lambda: snp(100, 1000, 7),
    "snp200_1k": lambda: snp(200, 1000, 7),
}


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or list(DATASETS)
    os.makedirs(out, exist_ok=True)
    for name in names:
        path = os.path.join(out, name + ".geno")
        if not os.path.exists(path):
            with open(path, "w") as f:
                f.write(DATASETS[name]())
        print(path)


if __name__ == "__main__":
    main()
