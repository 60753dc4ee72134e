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

Which of the haplotype table's columns are loci is read from the region's
summary.json: hapfreq writes there the table's columns before its loci
(`haplotype_columns`) and the loci (`locus_names`), from the same list the
table's header is written from. A table whose header disagrees with its
summary stops the merge, naming the file, rather than a column being merged
as a locus.

    python3 merge.py REGIONS.bed OUTDIR HAPLOTYPES.tsv SUMMARY.tsv
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from regions import bed_regions  # noqa: E402

SUMMARY = ["region", "sites", "individuals_used", "haplotypes", "log_likelihood", "wall_seconds", "peak_memory_kb",
           "warnings"]


class MergeError(Exception):
    pass


def table_field(name):
    """A locus name as hapfreq writes it in a table's header: a backslash as
    \\\\, tab, line feed and carriage return as \\t, \\n, \\r, another control
    byte as \\xHH. (A name that was not UTF-8 reaches the summary with U+FFFD
    in place of its bytes, and is not compared.)"""
    named = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}
    return "".join(named.get(c) or ("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7f else c) for c in name)


def region_table(region, table, summary_path, summary):
    """The columns of a region's haplotype table before its loci, and its
    rows in long format, after checking that the table's header is those
    columns then the loci, as the region's summary names them."""
    fixed, loci = summary.get("haplotype_columns"), summary.get("locus_names")
    if not fixed or loci is None:
        raise MergeError("%s: no haplotype_columns or locus_names; it was written by an older hapfreq "
                         "(remove the region's folder to run it again)" % summary_path)
    n = len(fixed)
    with open(table) as f:
        header = f.readline().rstrip("\n").split("\t")
        if header[:n] != fixed:
            raise MergeError("%s: the header begins %s, but %s gives the columns before the loci as %s"
                             % (table, header[:n], summary_path, fixed))
        named = header[n:]
        if len(named) != len(loci) or any(
                "\ufffd" not in name and table_field(name) != column for name, column in zip(loci, named)):
            raise MergeError("%s: the columns after %s are %s, but %s names the loci %s"
                             % (table, fixed[-1], named, summary_path, loci))
        names = ",".join(named)
        rows = [[region] + cells[:n] + [names, ",".join(cells[n:])]
                for cells in (line.rstrip("\n").split("\t") for line in f)]
    return fixed, rows


def read_summary(path):
    with open(path) as f:
        return json.load(f, parse_float=str)  # numbers as hapfreq wrote them


def summary_row(region, s):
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
        summary_path = os.path.join(folder, "summary.json")
        summary = read_summary(summary_path)
        columns, table = region_table(region, os.path.join(folder, "haplotypes.tsv"), summary_path, summary)
        if fixed is None:
            fixed = columns
        elif columns != fixed:
            raise MergeError("%s: the haplotype table's columns before the loci, %s, differ from the other "
                             "regions' %s" % (summary_path, columns, fixed))
        rows.extend("\t".join(row) + "\n" for row in table)
        cells = summary_row(region, summary)
        warned += cells[-1] != ""
        summaries.append("\t".join(cells) + "\n")
    header = ["region"] + fixed + ["loci", "alleles"]
    write_atomically(haplotypes_out, ["\t".join(header) + "\n"] + rows)
    write_atomically(summary_out, ["\t".join(SUMMARY) + "\n"] + summaries)
    if warned:
        sys.stderr.write("hapfreq: %d of %d regions have warnings; see %s\n" % (warned, len(regions), summary_out))


if __name__ == "__main__":
    try:
        main()
    except MergeError as e:
        sys.exit("hapfreq merge: %s" % e)
