#!/usr/bin/env python3
"""Coverage of bootstrap intervals: the share of haplotypes with a true
frequency of at least MIN whose [ci_low, ci_high] holds the truth (a true
haplotype the estimate lacks counts as not covered).

    python3 bench/coverage.py TRUTH.tsv HAPLOTYPES.tsv [MIN]
"""
import sys


def main():
    truth_path, table_path = sys.argv[1], sys.argv[2]
    least = float(sys.argv[3]) if len(sys.argv) > 3 else 0.01
    truth = {}
    for line in open(truth_path):
        alleles, f = line.rstrip("\n").split("\t")
        truth[tuple(alleles.split())] = float(f)
    rows = open(table_path).read().splitlines()
    header = rows[0].split("\t")
    first_locus = header.index("bootstrap_support") + 1
    intervals = {}
    for line in rows[1:]:
        cells = line.split("\t")
        intervals[tuple(cells[first_locus:])] = (float(cells[header.index("ci_low")]), float(cells[header.index("ci_high")]))
    common = [h for h, f in truth.items() if f >= least]
    covered = sum(1 for h in common if h in intervals and intervals[h][0] <= truth[h] <= intervals[h][1])
    print("%d of %d haplotypes with a true frequency >= %g covered (%.1f%%)" %
          (covered, len(common), least, 100.0 * covered / max(1, len(common))))


if __name__ == "__main__":
    main()
