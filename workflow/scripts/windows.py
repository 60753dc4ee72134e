#!/usr/bin/env python3
"""Windows of consecutive sites as BED lines: reads "CHROM<TAB>POS" lines
(bcftools query -f '%CHROM\\t%POS\\n') and writes, for each contig, a window
of SITES sites starting every STEP sites; the last window of a contig ends
at its last site.

    bcftools query -f '%CHROM\\t%POS\\n' in.vcf.gz | python3 windows.py SITES STEP > windows.bed
"""
import sys


def windows(positions, sites, step):
    """(first, last) site index of each window over len(positions) sites."""
    n = len(positions)
    for start in range(0, n, step):
        end = min(start + sites, n)
        yield start, end - 1
        if end == n:
            break


def main():
    sites, step = int(sys.argv[1]), int(sys.argv[2])
    if sites < 1 or step < 1:
        sys.exit("windows.py: SITES and STEP must be at least 1")
    contigs = []
    for line in sys.stdin:
        chrom, pos = line.split()[:2]
        if not contigs or contigs[-1][0] != chrom:
            contigs.append((chrom, []))
        positions = contigs[-1][1]
        # Records at one position (two alleles of a site) share their window.
        if not positions or positions[-1] != int(pos):
            positions.append(int(pos))
    for chrom, positions in contigs:
        for first, last in windows(positions, sites, step):
            sys.stdout.write("%s\t%d\t%d\n" % (chrom, positions[first] - 1, positions[last]))


if __name__ == "__main__":
    main()
