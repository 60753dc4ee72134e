#!/usr/bin/env python3
"""hla.demo (R haplo.stats) as named HLA typings: an HLA table and GL lines.

    python3 bench/hla_demo_named.py GENO OUT.tsv OUT.gl [EXPORT.tsv]

EXPORT.tsv is hla.demo written by R (write.table, tab-separated, a header);
without it the script asks Rscript for it (Debian r-cran-haplo.stats):

    Rscript -e 'suppressMessages(library(haplo.stats)); data(hla.demo);
                write.table(hla.demo, "hla_demo.export.tsv", sep="\\t", quote=FALSE)'

Each allele is named LOCUS*CODE after hla.demo's own code (DQB*21,
DPB*2012, A*2): one field, whose value orders the names as the codes order
as numbers. TAP1 and TAP2 are coded by letters (A..E), which an allele
field cannot hold: they become their rank in the alphabet (TAP1*1 for A),
which keeps their order. Code 0 is untyped: an empty cell in the table, the
locus left out of the GL string (hla.demo has no individual missing one
allele of a locus only; the script refuses the data if one appears, since a
GL string cannot say it).

GENO is the same data in the genotype format (/work/shared/data/hla_demo.geno).
The script checks, before writing anything, that GENO holds the same
individuals in the same order with each locus's pair in the same order,
and that GENO numbers each locus's alleles 1..K by the codes' numeric
order: the order the names sort in. It stops with a message otherwise,
since the named files would then not be the same typings.
"""
import csv
import os
import subprocess
import sys
import tempfile

LOCI = ["DPB", "DPA", "DMA", "DMB", "TAP1", "TAP2", "DQB", "DQA", "DRB", "B", "A"]


def export_hla_demo(path):
    script = ('suppressMessages(library(haplo.stats)); data(hla.demo); '
              'write.table(hla.demo, "%s", sep="\\t", quote=FALSE)' % path)
    subprocess.run(["Rscript", "-e", script], check=True)


def read_export(path):
    """(ids, rows): R's row names, and per row the code pair of each locus."""
    with open(path, newline="") as f:
        reader = csv.reader(f, delimiter="\t")
        header = next(reader)
        ids, rows = [], []
        for cells in reader:
            # write.table with row names writes one cell more than the header.
            if len(cells) != len(header) + 1:
                sys.exit("%s: a row has %d cells, the header %d (+ the row name)" % (path, len(cells), len(header)))
            record = dict(zip(header, cells[1:]))
            ids.append(cells[0])
            rows.append([(record[l + ".a1"], record[l + ".a2"]) for l in LOCI])
    return ids, rows


def read_geno(path):
    with open(path) as f:
        tokens = f.read().split("\n")
    loci = int(tokens[0].split()[0])
    counts = [int(t) for t in tokens[1].split()[:loci]]
    n = int(tokens[2].split()[0])
    rows = [[int(t) for t in line.split()[:2 * loci]] for line in tokens[3:3 + n]]
    return counts, rows


def code_key(code):
    """Digit codes by value; letter codes (TAP) by the letters."""
    return (0, int(code), "") if code.isdigit() else (1, 0, code)


def field_of(code):
    if code.isdigit():
        return str(int(code))
    if len(code) == 1 and "A" <= code <= "Z":
        return str(ord(code) - ord("A") + 1)
    sys.exit("code %r is neither digits nor one letter" % code)


def check_numbering(rows, counts, geno):
    """GENO's number of each code is its rank among the locus's codes."""
    if len(geno) != len(rows):
        sys.exit("the genotype file has %d individuals, hla.demo %d" % (len(geno), len(rows)))
    for l, locus in enumerate(LOCI):
        codes = sorted({c for row in rows for c in row[l] if c != "0"}, key=code_key)
        rank = {c: i + 1 for i, c in enumerate(codes)}
        rank["0"] = 0
        if len(codes) != counts[l]:
            sys.exit("locus %s: %d codes in hla.demo, %d alleles in the genotype file" % (locus, len(codes), counts[l]))
        for i, (row, numbers) in enumerate(zip(rows, geno)):
            want = [rank[row[l][0]], rank[row[l][1]]]
            if numbers[2 * l:2 * l + 2] != want:
                sys.exit("individual %d, locus %s: codes %s, numbers %s in the genotype file, not %s"
                         % (i + 1, locus, row[l], numbers[2 * l:2 * l + 2], want))


def name(locus, code):
    return "" if code == "0" else locus + "*" + field_of(code)


def write_table(path, ids, rows):
    with open(path, "w") as f:
        f.write("\t".join(["id"] + [l for l in LOCI for _ in (0, 1)]) + "\n")
        for id_, row in zip(ids, rows):
            f.write("\t".join([id_] + [name(l, c) for l, pair in zip(LOCI, row) for c in pair]) + "\n")


def write_gl(path, ids, rows):
    with open(path, "w") as f:
        for id_, row in zip(ids, rows):
            blocks = []
            for l, (a, b) in zip(LOCI, row):
                if (a == "0") != (b == "0"):
                    sys.exit("individual %s misses one allele of %s: a GL string cannot say so" % (id_, l))
                if a != "0":
                    blocks.append(name(l, a) + "+" + name(l, b))
            f.write(id_ + "%" + "^".join(blocks) + "\n")


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    geno_path, table_path, gl_path = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as tmp:
        export = sys.argv[4] if len(sys.argv) == 5 else os.path.join(tmp, "hla_demo.export.tsv")
        if len(sys.argv) == 4:
            export_hla_demo(export)
        ids, rows = read_export(export)
    counts, geno = read_geno(geno_path)
    check_numbering(rows, counts, geno)
    write_table(table_path, ids, rows)
    write_gl(gl_path, ids, rows)
    print("%d individuals, %d loci: %s and %s" % (len(ids), len(LOCI), table_path, gl_path))


if __name__ == "__main__":
    main()
