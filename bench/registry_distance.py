#!/usr/bin/env python3
"""Distance between a hapfreq --haplotypes table and the true frequencies.

    python3 bench/registry_distance.py TABLE TRUTH [LABELS]

TRUTH: haplotype<TAB>frequency with a header, haplotypes in GL form
(A*01:01~C*07:01~B*08:01~DRB1*03:01~DQB1*02:01), as bench/registry_sim.py
writes it. TABLE: hapfreq's haplotype table: the columns row, frequency,
expected_count (and ci_low, ci_high, bootstrap_support with intervals),
then one column per locus. A `haplotype` column in GL form is used when the
table has one; otherwise the locus columns, whose cells are allele names
(A*01:01) when the input named them, or numbers, which LABELS
(LOCUS<TAB>NUMBER<TAB>NAME, bench/gl_to_geno.py) names; locus columns
named L1, L2, ... (a genotype file's) are LABELS's loci in its order.

Prints the distance, half the summed absolute differences over every
haplotype of either table (0: the same frequencies, 1: nothing shared),
then the haplotype counts of both.
"""
import csv
import sys

NOT_LOCI = {"row", "frequency", "expected_count", "ci_low", "ci_high", "bootstrap_support", "haplotype"}


def bare(name):
    return name.removeprefix("HLA-")


def read_truth(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    if not rows or rows[0][:2] != ["haplotype", "frequency"]:
        sys.exit("%s: the header is not haplotype, frequency" % path)
    truth = {}
    for haplotype, frequency in rows[1:]:
        alleles = tuple(bare(a) for a in haplotype.split("~"))
        truth[alleles] = truth.get(alleles, 0.0) + float(frequency)
    return truth


def read_labels(path):
    """[(locus, {number: name})] in the file's locus order."""
    loci = []
    with open(path, newline="") as f:
        for locus, number, name in csv.reader(f, delimiter="\t"):
            if not loci or loci[-1][0] != locus:
                loci.append((locus, {}))
            loci[-1][1][int(number)] = name
    return loci


def locus_of(name):
    return bare(name).split("*", 1)[0]


def read_estimate(path, labels, loci_order):
    """Frequencies by haplotype, each allele a name, in the truth's locus order."""
    with open(path, newline="") as f:
        rows = list(csv.reader(f, delimiter="\t"))
    header = rows[0]
    if "frequency" not in header:
        sys.exit("%s: no frequency column" % path)
    frequency = header.index("frequency")
    gl = header.index("haplotype") if "haplotype" in header else None
    columns = [c for c, name in enumerate(header) if name not in NOT_LOCI]
    by_locus = {locus: names for locus, names in labels}
    estimate = {}
    for row in rows[1:]:
        alleles = {}
        if gl is not None:
            for name in row[gl].split("~"):
                alleles[locus_of(name)] = bare(name)
        else:
            for position, c in enumerate(columns):
                cell, column = row[c], header[c]
                if "*" in cell:
                    alleles[locus_of(cell)] = bare(cell)
                    continue
                if column.startswith("L") and column[1:].isdigit():
                    if int(column[1:]) > len(labels):
                        sys.exit("%s: column %s has no locus in the labels" % (path, column))
                    locus, names = labels[int(column[1:]) - 1]
                else:
                    locus = bare(column)
                    names = by_locus.get(locus)
                if names is None or int(cell) not in names:
                    sys.exit("%s: allele %s of %s is not named (pass the labels of the conversion)" % (path, cell, column))
                alleles[locus] = names[int(cell)]
        missing = [locus for locus in loci_order if locus not in alleles]
        if missing:
            sys.exit("%s: a haplotype has no allele at %s" % (path, ",".join(missing)))
        key = tuple(alleles[locus] for locus in loci_order)
        estimate[key] = estimate.get(key, 0.0) + float(row[frequency])
    return estimate


def distance(p, q):
    return 0.5 * sum(abs(p.get(h, 0.0) - q.get(h, 0.0)) for h in set(p) | set(q))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    truth = read_truth(sys.argv[2])
    loci_order = [locus_of(a) for a in next(iter(truth))]
    labels = read_labels(sys.argv[3]) if len(sys.argv) == 4 else []
    estimate = read_estimate(sys.argv[1], labels, loci_order)
    print("%.6f %d %d" % (distance(estimate, truth), len(estimate), len(truth)))


if __name__ == "__main__":
    main()
