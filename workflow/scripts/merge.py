#!/usr/bin/env python3
"""Merges the per-region results of the workflow into two tables:

- haplotypes.tsv, long format: region, then the columns of hapfreq's
  haplotype table with its locus columns folded into `loci` and `alleles`
  (comma separated, in locus order);
- summary.tsv: one line per region with its sites, individuals used,
  haplotypes, log-likelihood, wall time, peak memory and hapfreq's warnings
  (separated by " | ", empty when there are none).

The number of regions with warnings is printed on stderr, so that a warning
is not left in a region's log alone.

    python3 merge.py REGIONS.bed OUTDIR HAPLOTYPES.tsv SUMMARY.tsv
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from regions import bed_regions  # noqa: E402

# hapfreq's table starts with these columns (when present, in this order);
# the locus columns follow them.
FIXED = ["row", "frequency", "expected_count", "ci_low", "ci_high", "bootstrap_support"]
SUMMARY = ["region", "sites", "individuals_used", "haplotypes", "log_likelihood", "wall_seconds", "peak_memory_kb",
           "warnings"]


def fixed_count(header):
    n = 0
    while n < len(header) and header[n] in FIXED:
        n += 1
    return n


def haplotype_rows(region, path):
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        n = fixed_count(header)
        loci = ",".join(header[n:])
        for line in f:
            cells = line.rstrip("\n").split("\t")
            yield header[:n], [region] + cells[:n] + [loci, ",".join(cells[n:])]


def summary_row(region, path):
    with open(path) as f:
        s = json.load(f, parse_float=str)  # numbers as hapfreq wrote them
    value = s.get("log_likelihood")
    # One cell: no tab or line break of a message may split the row.
    warnings = " | ".join(" ".join(w.split()) for w in s.get("warnings", []))
    return [region, str(s["loci"]), str(s["individuals"]["used"]), str(s["haplotypes"]),
            "NA" if value is None else value, s["wall_seconds"], str(s["peak_memory_kb"]), warnings]


def write_atomically(path, lines):
    temp = path + ".tmp"
    with open(temp, "w") as f:
        f.writelines(lines)
    os.replace(temp, path)


def main():
    bed, outdir, haplotypes_out, summary_out = sys.argv[1:5]
    fixed = None
    rows, summaries = [], []
    warned = 0
    regions = bed_regions(bed)
    for name, region in regions:
        folder = os.path.join(outdir, "regions", name)
        for columns, row in haplotype_rows(region, os.path.join(folder, "haplotypes.tsv")):
            if fixed is None:
                fixed = columns
            rows.append("\t".join(row) + "\n")
        summary = summary_row(region, os.path.join(folder, "summary.json"))
        warned += summary[-1] != ""
        summaries.append("\t".join(summary) + "\n")
    header = ["region"] + (fixed or FIXED[:3]) + ["loci", "alleles"]
    write_atomically(haplotypes_out, ["\t".join(header) + "\n"] + rows)
    write_atomically(summary_out, ["\t".join(SUMMARY) + "\n"] + summaries)
    if warned:
        sys.stderr.write("hapfreq: %d of %d regions have warnings; see %s\n" % (warned, len(regions), summary_out))


if __name__ == "__main__":
    main()
