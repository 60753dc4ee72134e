#!/usr/bin/env python3
"""Exact GL typings in the genotype format, for a program without --format gl.

    python3 bench/gl_to_geno.py IN.gl OUT.geno OUT.labels [LOCI]

IN.gl: lines ID%GL (or ID<TAB>GL, ID,GL) whose typings are single alleles
(no '/', '|' or '~'). LOCI: comma-separated, the loci in order (default
A,C,B,DRB1,DQB1); a locus a line does not type is 0 0, to be read with
--missing use as GL input reads it. Each locus's alleles are numbered from
1 in nomenclature order over the names the file holds (fields by value, a
field with fewer digits first at equal value, a name before its longer
ones, no suffix before a suffix), the numbering hapfreq gives GL input; each
pair keeps its written order. OUT.labels lists LOCUS<TAB>NUMBER<TAB>NAME.
"""
import gzip
import re
import sys

NAME = re.compile(r"^(?:HLA-)?([A-Z][A-Z0-9]*)\*(\d+(?::\d+){0,3})([NLSQCA]?)$")


def nomenclature_key(name):
    match = NAME.match(name)
    if not match:
        sys.exit("'%s' is not an allele name this converter reads" % name)
    fields = [(int(f), len(f)) for f in match.group(2).split(":")]
    return (fields, match.group(3))


def split_line(line):
    for separator in ("%", "\t", ","):
        if separator in line:
            return line.split(separator, 1)
    sys.exit("no ID separator in: " + line)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    source, geno_path, labels_path = sys.argv[1:4]
    loci = (sys.argv[4] if len(sys.argv) == 5 else "A,C,B,DRB1,DQB1").split(",")
    index = {locus: l for l, locus in enumerate(loci)}
    rows = []
    opener = gzip.open if source.endswith(".gz") else open
    with opener(source, "rt") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            _, gl = split_line(line)
            if any(c in gl for c in "/|~"):
                sys.exit("%s:%d: allele lists, alternative genotypes and phased typings cannot be converted"
                         % (source, number))
            row = [("", "")] * len(loci)
            for block in gl.split("^"):
                first, second = block.split("+")
                match = NAME.match(first)
                if not match:
                    sys.exit("%s:%d: '%s' is not an allele name this converter reads" % (source, number, first))
                locus = match.group(1)
                if locus not in index:
                    sys.exit("%s:%d: locus %s is not among %s" % (source, number, locus, ",".join(loci)))
                row[index[locus]] = (first.removeprefix("HLA-"), second.removeprefix("HLA-"))
            rows.append(row)
    numbering = []
    for l in range(len(loci)):
        names = sorted({name for row in rows for name in row[l] if name}, key=nomenclature_key)
        numbering.append({name: i + 1 for i, name in enumerate(names)})
    with open(geno_path, "w") as f:
        f.write("%d\n%s\n%d\n" % (len(loci), " ".join(str(max(1, len(n))) for n in numbering), len(rows)))
        for row in rows:
            f.write(" ".join(str(numbering[l].get(name, 0)) for l, pair in enumerate(row) for name in pair) + "\n")
    with open(labels_path, "w") as f:
        for locus, names in zip(loci, numbering):
            for name, number in names.items():
                f.write("%s\t%d\t%s\n" % (locus, number, name))


if __name__ == "__main__":
    main()
