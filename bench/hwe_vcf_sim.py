#!/usr/bin/env python3
"""A VCF of biallelic sites for comparing --hwe with bcftools' HWE tag.

  bench/hwe_vcf_sim.py SAMPLES SITES SEED > sites.vcf

Each site draws an allele frequency (0.02 to 0.5) and an inbreeding
coefficient F (-0.3 to 0.3), so that some sites depart from Hardy-Weinberg
proportions and some do not; about 2% of the calls are missing (./.), and
as many again half missing (./1), which both tools leave out."""
import random
import sys

samples, sites, seed = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
out = sys.stdout
out.write("##fileformat=VCFv4.2\n##contig=<ID=1>\n")
out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(f"S{i}" for i in range(samples)) + "\n")
for s in range(sites):
    p = rng.uniform(0.02, 0.5)
    f = rng.uniform(-0.3, 0.3)
    q = 1 - p
    hom_alt = max(0.0, p * p + f * p * q)
    het = max(0.0, 2 * p * q * (1 - f))
    calls = []
    for _ in range(samples):
        u = rng.random()
        call = "1/1" if u < hom_alt else "0/1" if u < hom_alt + het else "0/0"
        m = rng.random()
        if m < 0.02:
            call = "./."
        elif m < 0.04:
            call = "./" + call[2]
        calls.append(call)
    out.write(f"1\t{s + 1}\tsite{s + 1}\tA\tG\t.\t.\t.\tGT\t" + "\t".join(calls) + "\n")
