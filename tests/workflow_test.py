#!/usr/bin/env python3
"""The Snakemake workflow end to end, on a small indexed VCF made from the
test fixture: three BED regions on two jobs, the merged tables against
direct hapfreq runs of each region, nothing to do on a second run, a region
that fails failing the workflow with hapfreq's message in its log, and
windows of sites made from the VCF.

    python3 tests/workflow_test.py HAPFREQ_BINARY

Exits 77 (skipped) where snakemake, bcftools or bgzip/tabix are missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SNAKEFILE = os.path.join(ROOT, "workflow", "Snakefile")
FIXTURE = os.path.join(HERE, "data", "small.vcf")
REGIONS = [("chr6", 1000, 2800), ("chr6", 2800, 4000), ("chr6", 4000, 6000)]

failures = []
checks = []


def check(condition, what):
    checks.append(what)
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def run(command, env, cwd):
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)


def snakemake(config, env, cwd, *more):
    return run(["snakemake", "-s", SNAKEFILE, "--configfile", config, "--directory", cwd, "-j", "2"] + list(more),
               env, cwd)


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def direct(hapfreq, vcf, region, folder):
    """The long-format rows and the summary cells of one region, run directly."""
    os.makedirs(folder)
    table, summary = os.path.join(folder, "h.tsv"), os.path.join(folder, "s.json")
    subprocess.run([hapfreq, "--region", region, "--haplotypes", table, "--summary", summary, vcf,
                    os.path.join(folder, "r.txt")], check=True)
    with open(table) as f:
        header = f.readline().rstrip("\n").split("\t")
        loci = ",".join(header[3:])
        rows = [[region] + cells[:3] + [loci, ",".join(cells[3:])]
                for cells in (line.rstrip("\n").split("\t") for line in f)]
    with open(summary) as f:
        s = json.load(f, parse_float=str)
    return rows, [region, str(s["loci"]), str(s["individuals"]["used"]), str(s["haplotypes"]), s["log_likelihood"]]


def table(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f]


def main():
    hapfreq = os.path.abspath(sys.argv[1])
    for tool in ("snakemake", "bcftools", "bgzip", "tabix"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    env = dict(os.environ, PATH=os.path.dirname(hapfreq) + os.pathsep + os.environ.get("PATH", ""))
    work = tempfile.mkdtemp(prefix="hapfreq_workflow_")
    try:
        vcf = os.path.join(work, "small.vcf.gz")
        with open(vcf, "wb") as out:
            subprocess.run(["bgzip", "-c", FIXTURE], stdout=out, check=True)
        subprocess.run(["tabix", "-p", "vcf", vcf], check=True)
        bed = os.path.join(work, "regions.bed")
        write(bed, "".join("%s\t%d\t%d\n" % r for r in REGIONS))
        config = os.path.join(work, "config.yaml")
        write(config, "vcf: %s\nregions: %s\noutdir: results\nthreads: 1\nmem_mb: 512\n" % (vcf, bed))

        first = snakemake(config, env, work)
        check(first.returncode == 0, "the workflow runs: " + first.stderr[-2000:])
        expected_rows, expected_summary = [], []
        for k, (chrom, start, end) in enumerate(REGIONS):
            rows, summary = direct(hapfreq, vcf, "%s:%d-%d" % (chrom, start + 1, end),
                                   os.path.join(work, "direct%d" % k))
            expected_rows += rows
            expected_summary.append(summary)
        merged = table(os.path.join(work, "results", "haplotypes.tsv"))
        check(merged[0] == ["region", "row", "frequency", "expected_count", "loci", "alleles"],
              "the merged table's header: %s" % merged[0])
        check(merged[1:] == expected_rows, "the merged table holds each region's direct run")
        summary = table(os.path.join(work, "results", "summary.tsv"))
        check(summary[0] == ["region", "sites", "individuals_used", "haplotypes", "log_likelihood",
                             "wall_seconds", "peak_memory_kb"], "the summary's header: %s" % summary[0])
        check([row[:5] for row in summary[1:]] == expected_summary, "the summary holds each region's direct run")

        again = snakemake(config, env, work, "-n")
        check(again.returncode == 0 and "Nothing to be done" in again.stdout + again.stderr,
              "a second run has nothing to do")

        # A region without sites fails the workflow, and its log says why;
        # the regions that ran stay done.
        write(bed, "".join("%s\t%d\t%d\n" % r for r in REGIONS) + "chr6\t10\t20\n")
        failed = snakemake(config, env, work)
        check(failed.returncode != 0, "a failing region fails the workflow")
        log = os.path.join(work, "results", "logs", "chr6_11_20.log")
        check(os.path.exists(log) and "hapfreq: error:" in open(log).read() and "holds no sites" in open(log).read(),
              "the failing region's log holds hapfreq's message")
        check(not os.path.exists(os.path.join(work, "results", "regions", "chr6_11_20", "report.txt")),
              "a failing region leaves no report")

        # Windows of 5 sites every 4 sites over the fixture's 12 sites.
        wconfig = os.path.join(work, "windows.yaml")
        write(wconfig, "vcf: %s\nwindow_sites: 5\nstep_sites: 4\noutdir: windowed\n" % vcf)
        windowed = snakemake(wconfig, env, work)
        check(windowed.returncode == 0, "the windowed workflow runs: " + windowed.stderr[-2000:])
        windows = table(os.path.join(work, "windowed", "windows.bed"))
        check(windows == [["chr6", "1367", "3181"], ["chr6", "3180", "4427"], ["chr6", "4426", "5070"]],
              "windows of consecutive sites: %s" % windows)
        sites = [row[1] for row in table(os.path.join(work, "windowed", "summary.tsv"))[1:]]
        check(sites == ["5", "5", "4"], "each window's sites: %s" % sites)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("workflow: %d checks, %d failed" % (len(checks), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
