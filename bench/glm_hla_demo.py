#!/usr/bin/env python3
"""Inputs for the regression benchmark on hla.demo (R haplo.stats), loci DQB, DRB, B.

    python3 bench/glm_hla_demo.py GENO EXPORT.tsv OUTDIR

GENO is /work/shared/data/hla_demo.geno (11 loci, each numbered 1..K by
hla.demo's codes in numeric order); EXPORT.tsv is hla.demo written by R
(write.table, tab-separated; see bench/hla_demo_named.py). Writes
OUTDIR/hla3.geno (the three loci), OUTDIR/trait.tsv (id, resp, low =
resp.cat == "low", male) and OUTDIR/codes.tsv (per locus, its codes in
allele-number order) for bench/glm_table.py to translate the peer's tables.
"""
import csv
import os
import sys

LOCI = ["DPB", "DPA", "DMA", "DMB", "TAP1", "TAP2", "DQB", "DQA", "DRB", "B", "A"]
KEEP = ["DQB", "DRB", "B"]


def main():
    geno_path, export_path, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    tokens = open(geno_path).read().split()
    loci = int(tokens[0])
    counts = [int(t) for t in tokens[1:1 + loci]]
    n = int(tokens[1 + loci])
    body = tokens[2 + loci:]
    rows = [body[i * 2 * loci:(i + 1) * 2 * loci] for i in range(n)]
    with open(export_path) as f:
        reader = csv.reader(f, delimiter="\t")
        header = next(reader)
        export = [r[1:] for r in reader]  # the row names come first
    if len(export) != n:
        sys.exit("the export has %d rows, the genotypes %d individuals" % (len(export), n))
    col = {name: i for i, name in enumerate(header)}
    picks = [LOCI.index(k) for k in KEEP]
    codes = []
    for k, l in zip(KEEP, picks):
        values = sorted({int(r[col[k + ".a" + s]]) for r in export for s in "12"} - {0})
        if len(values) != counts[l]:
            sys.exit("locus %s: %d codes, %d alleles in the genotypes" % (k, len(values), counts[l]))
        for i in range(n):  # the same typings, allele for allele
            for s in range(2):
                code = int(export[i][col[k + ".a" + "12"[s]]])
                allele = int(rows[i][2 * l + s])
                if (code == 0) != (allele == 0) or (code and values[allele - 1] != code):
                    sys.exit("individual %d locus %s differs from the export" % (i + 1, k))
        codes.append(values)
    with open(os.path.join(out, "hla3.geno"), "w") as f:
        f.write("%d\n%s\n%d\n" % (len(KEEP), " ".join(str(counts[l]) for l in picks), n))
        for r in rows:
            f.write(" ".join(r[2 * l] + " " + r[2 * l + 1] for l in picks) + "\n")
    with open(os.path.join(out, "trait.tsv"), "w") as f:
        f.write("id\tresp\tlow\tmale\n")
        for i, r in enumerate(export):
            f.write("%d\t%s\t%d\t%s\n" % (i + 1, r[col["resp"]], r[col["resp.cat"]] == "low", r[col["male"]]))
    with open(os.path.join(out, "codes.tsv"), "w") as f:
        for k, values in zip(KEEP, codes):
            f.write(k + "\t" + " ".join(map(str, values)) + "\n")


if __name__ == "__main__":
    main()
