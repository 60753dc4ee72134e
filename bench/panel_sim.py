#!/usr/bin/env python3
"""Individuals made of real haplotypes: each of a donor's two haplotypes is
drawn, with replacement, from a phased reference panel (by default the one in
Debian's shapeit4-example), over a run of consecutive common SNPs. Writes the
same individuals as a genotype file and as an unphased VCF (for the phasing
peers), and the true haplotype frequencies of the sample.

    python3 bench/panel_sim.py [--vcf-only] OUT_PREFIX SITES DONORS SEED [PANEL.vcf.gz]

writes OUT_PREFIX.geno, OUT_PREFIX.vcf and OUT_PREFIX.truth.tsv (with
--vcf-only the VCF alone, for runs over many regions).
"""
import gzip
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from hla_sim import truth_text  # noqa: E402

PANEL = "/usr/share/doc/shapeit4/examples/test/reference.vcf.gz"
MIN_MINOR = 0.05


def common_sites(path, wanted):
    """The first `wanted` biallelic sites whose minor allele is common, as
    (chrom, pos, id, ref, alt, panel haplotype alleles)."""
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            cells = line.rstrip("\n").split("\t")
            if "," in cells[4]:
                continue
            alleles = []
            for gt in cells[9:]:
                alleles.extend(int(a) for a in gt.replace("/", "|").split("|"))
            share = sum(alleles) / len(alleles)
            if MIN_MINOR <= share <= 1 - MIN_MINOR:
                out.append((cells[0], cells[1], cells[2], cells[3], cells[4], alleles))
                if len(out) == wanted:
                    break
    if len(out) < wanted:
        sys.exit("the panel has only %d common sites" % len(out))
    return out


def write_geno_and_truth(prefix, sites, picks, haplotype, counts, donors):
    with open(prefix + ".geno", "w") as f:
        f.write("%d\n%s\n%d\n" % (sites, " ".join(["2"] * sites), donors))
        for a, b in picks:
            f.write(" ".join("%d %d" % (x, y) for x, y in zip(haplotype[a], haplotype[b])) + "\n")
    with open(prefix + ".truth.tsv", "w") as f:
        f.write(truth_text(counts, donors))


def write_vcf(prefix, chosen, picks):
    calls_of = {(0, 0): "0/0", (0, 1): "0/1", (1, 0): "1/0", (1, 1): "1/1"}
    with open(prefix + ".vcf", "w") as f:
        f.write("##fileformat=VCFv4.2\n##contig=<ID=%s>\n" % chosen[0][0])
        f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
        f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t")
        f.write("\t".join("D%d" % i for i in range(len(picks))) + "\n")
        for chrom, pos, ident, ref, alt, alleles in chosen:
            calls = "\t".join(calls_of[(alleles[a], alleles[b])] for a, b in picks)
            f.write("%s\t%s\t%s\t%s\t%s\t.\t.\t.\tGT\t%s\n" % (chrom, pos, ident, ref, alt, calls))


def main():
    args = sys.argv[1:]
    vcf_only = "--vcf-only" in args
    args = [a for a in args if a != "--vcf-only"]
    prefix, sites, donors, seed = args[0], int(args[1]), int(args[2]), int(args[3])
    panel = args[4] if len(args) > 4 else PANEL
    rng = random.Random(seed)
    chosen = common_sites(panel, sites)
    panel_haplotypes = len(chosen[0][5])
    picks = [(rng.randrange(panel_haplotypes), rng.randrange(panel_haplotypes)) for _ in range(donors)]
    if not vcf_only:
        # Alleles 0/1 in the VCF become 1/2 in the genotype file.
        haplotype = [tuple(site[5][h] + 1 for site in chosen) for h in range(panel_haplotypes)]
        counts = {}
        for a, b in picks:
            for h in (a, b):
                counts[haplotype[h]] = counts.get(haplotype[h], 0) + 1
        write_geno_and_truth(prefix, sites, picks, haplotype, counts, donors)
    write_vcf(prefix, chosen, picks)


if __name__ == "__main__":
    main()
