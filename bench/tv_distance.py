#!/usr/bin/env python3
"""Total variation distance between an estimate and the true haplotype
frequencies: half the sum of absolute differences over all haplotypes.

    python3 bench/tv_distance.py TRUTH.tsv hapfreq HAPLOTYPES.tsv
    python3 bench/tv_distance.py TRUTH.tsv haplo.em HAPLO_EM.tsv
"""
import sys


def read_truth(path):
    out = {}
    for line in open(path):
        alleles, f = line.rstrip("\n").split("\t")
        out[tuple(alleles.split())] = float(f)
    return out


def read_hapfreq(path):
    out = {}
    rows = open(path).read().splitlines()
    for line in rows[1:]:
        cells = line.split("\t")
        key = tuple(cells[3:])
        out[key] = out.get(key, 0.0) + float(cells[1])
    return out


def read_haplo_em(path):
    out = {}
    for line in open(path):
        alleles, f = line.rstrip("\n").split("\t")
        key = tuple(alleles.split())
        out[key] = out.get(key, 0.0) + float(f)
    return out


def main():
    truth = read_truth(sys.argv[1])
    estimate = read_hapfreq(sys.argv[3]) if sys.argv[2] == "hapfreq" else read_haplo_em(sys.argv[3])
    keys = set(truth) | set(estimate)
    print("%.5f" % (0.5 * sum(abs(truth.get(k, 0.0) - estimate.get(k, 0.0)) for k in keys)))


if __name__ == "__main__":
    main()
