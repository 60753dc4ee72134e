#!/usr/bin/env python3
"""The peer's haplotype table (hla.demo codes) in the genotype file's allele numbers.

    python3 bench/glm_table.py CODES.tsv PEER.tsv COLUMN OUT.tsv

CODES.tsv from bench/glm_hla_demo.py; PEER.tsv a header naming the loci
first, then the frequency columns; COLUMN the frequency column to keep.
"""
import sys


def main():
    codes_path, peer_path, column, out_path = sys.argv[1:5]
    codes = [list(map(int, line.split("\t")[1].split())) for line in open(codes_path)]
    lines = open(peer_path).read().splitlines()
    header = lines[0].split("\t")
    at = header.index(column)
    loci = len(codes)
    with open(out_path, "w") as out:
        out.write("\t".join(header[:loci] + ["frequency"]) + "\n")
        for line in lines[1:]:
            f = line.split("\t")
            numbers = [str(codes[l].index(int(f[l])) + 1) for l in range(loci)]
            out.write("\t".join(numbers + [f[at]]) + "\n")


if __name__ == "__main__":
    main()
