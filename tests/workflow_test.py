#!/usr/bin/env python3
"""The Snakemake workflow end to end, on a small indexed VCF made from the
test fixture: three BED regions on two jobs, the merged tables against
direct hapfreq runs of each region (warnings included, one region having
most of its individuals missing a call), nothing to do on a second run, a
region that fails failing the workflow with hapfreq's message in its log,
windows of sites made from the VCF, the workflow run from a folder of the
user's own with the program named in its config (not on PATH), regions
grouped two to a job, a workflow folder whose name holds
shell syntax and a blank, window numbers that are no whole numbers, and BED
files with a repeated region, no region or a malformed line.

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
# The third region's site at 4671 loses its call in the first 13 of the 24
# samples: most individuals are left out there, and hapfreq warns.
UNCALLED_POS, UNCALLED_SAMPLES = "4671", 13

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
                    os.path.join(folder, "r.txt")], check=True, capture_output=True)
    with open(table) as f:
        header = f.readline().rstrip("\n").split("\t")
        loci = ",".join(header[3:])
        rows = [[region] + cells[:3] + [loci, ",".join(cells[3:])]
                for cells in (line.rstrip("\n").split("\t") for line in f)]
    with open(summary) as f:
        s = json.load(f, parse_float=str)
    return rows, [region, str(s["loci"]), str(s["individuals"]["used"]), str(s["haplotypes"]), s["log_likelihood"],
                  " | ".join(s["warnings"])]


def table(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f]


def uncalled_fixture():
    """The fixture with UNCALLED_POS uncalled in the first UNCALLED_SAMPLES samples."""
    lines = []
    with open(FIXTURE) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if not line.startswith("#") and cells[1] == UNCALLED_POS:
                for k in range(9, 9 + UNCALLED_SAMPLES):
                    cells[k] = "./." + cells[k][3:]
            lines.append("\t".join(cells) + "\n")
    return "".join(lines)


def indexed_vcf(text, path):
    subprocess.run(["bgzip", "-c"], input=text.encode(), stdout=open(path, "wb"), check=True)
    subprocess.run(["tabix", "-p", "vcf", path], check=True)


def planted(folder):
    """Files the hostile names below would have made had a shell run them."""
    return [os.path.join(d, f) for d, _, files in os.walk(folder) for f in files if f.startswith("PWNED")]


def hostile_folder(work, hapfreq, env, expected_rows):
    """The whole workflow (Snakefile, VCF, BED, config, results) in a folder
    whose name is shell syntax with a blank: it runs, runs nothing of the
    name, and merges the same table; window numbers that are no whole
    numbers are refused naming their key, before anything runs."""
    folder = os.path.join(work, "proj$(id>PWNED) x")
    shutil.copytree(os.path.join(ROOT, "workflow"), os.path.join(folder, "workflow"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    vcf = os.path.join(folder, "in $(id>PWNED1).vcf.gz")
    indexed_vcf(uncalled_fixture(), vcf)
    bed = os.path.join(folder, "regions $(id>PWNED2).bed")
    write(bed, "".join("%s\t%d\t%d\n" % r for r in REGIONS))
    config = os.path.join(folder, "config.yaml")
    write(config, "vcf: '%s'\nregions: '%s'\noutdir: 'out $(id>PWNED4)'\n" % (vcf, bed))
    snakefile = os.path.join(folder, "workflow", "Snakefile")
    done = run(["snakemake", "-s", snakefile, "--configfile", config, "--directory", folder, "-j", "2"], env, folder)
    check(done.returncode == 0, "the workflow runs in a folder named with shell syntax and a blank: " +
          done.stderr[-2000:])
    merged = os.path.join(folder, "out $(id>PWNED4)", "haplotypes.tsv")
    check(os.path.exists(merged) and table(merged)[1:] == expected_rows,
          "that folder's merged table holds each region's direct run")

    for key, value in [("window_sites", '"4 3; id > PWNED3; echo 4"'), ("step_sites", "0"),
                       ("window_sites", "2.5"), ("step_sites", "true"), ("window_sites", '" 5"')]:
        other = "step_sites" if key == "window_sites" else "window_sites"
        wconfig = os.path.join(folder, "windows.yaml")
        write(wconfig, "vcf: '%s'\n%s: %s\n%s: 4\noutdir: windowed\n" % (vcf, key, value, other))
        refused = run(["snakemake", "-s", snakefile, "--configfile", wconfig, "--directory", folder, "-j", "1"],
                      env, folder)
        check(refused.returncode != 0 and "'%s' must be a whole number of at least 1" % key in refused.stderr,
              "%s: %s is refused naming the key: %s" % (key, value, refused.stderr[-1500:]))
        check(not os.path.exists(os.path.join(folder, "windowed")), "%s: %s runs nothing" % (key, value))
    check(planted(work) == [], "no name or value was run as a command: %s" % planted(work))


def bad_beds(work, env, vcf):
    """A BED file with a region twice (which would merge its rows twice), with
    no region at all, or with a line that is no region, is refused naming
    the file and line, and nothing is merged."""
    cases = [
        ("chr6\t1000\t2800\n# a comment\nchr6\t2800\t4000\nchr6\t1000\t2800\n",
         "twice.bed line 4: the region chr6 1000 2800 repeats line 1"),
        ("# no regions here\n\n", "empty.bed holds no regions"),
        ("chr6\t1000\t2800\nchr6 100x 200\n", "malformed.bed line 2: a BED line reads CHROM START END"),
    ]
    for k, (text, message) in enumerate(cases):
        name = message.split(" ")[0]
        bed = os.path.join(work, name)
        write(bed, text)
        config = os.path.join(work, "bed%d.yaml" % k)
        write(config, "vcf: %s\nregions: %s\noutdir: bed%d\n" % (vcf, bed, k))
        refused = snakemake(config, env, work)
        check(refused.returncode != 0 and os.path.join(work, message) in refused.stderr,
              "%s is refused: %s" % (name, refused.stderr[-1500:]))
        check(not os.path.exists(os.path.join(work, "bed%d" % k, "summary.tsv")), "%s merges nothing" % name)


def later_columns(work, results, merged):
    """The merge takes the haplotype table's columns before the loci from
    each region's summary: regions whose table and summary both have one
    more such column merge it as a column, not as a locus; a table with a
    column its summary does not name stops the merge, naming the table, and
    nothing is merged."""
    bed = os.path.join(work, "later.bed")
    write(bed, "".join("%s\t%d\t%d\n" % r for r in REGIONS))
    for case, summary_knows in [("named", True), ("unnamed", False)]:
        outdir = os.path.join(work, "later_" + case)
        shutil.copytree(os.path.join(results, "regions"), os.path.join(outdir, "regions"))
        for name in os.listdir(os.path.join(outdir, "regions")):
            folder = os.path.join(outdir, "regions", name)
            path = os.path.join(folder, "haplotypes.tsv")
            rows = table(path)
            summary_path = os.path.join(folder, "summary.json")
            with open(summary_path) as f:
                summary = json.load(f)
            n = len(summary["haplotype_columns"])
            write(path, "".join("\t".join(row[:n] + ["posterior_sd" if k == 0 else "0.5"] + row[n:]) + "\n"
                                for k, row in enumerate(rows)))
            if summary_knows:
                summary["haplotype_columns"].append("posterior_sd")
                write(summary_path, json.dumps(summary))
        out = [os.path.join(outdir, "haplotypes.tsv"), os.path.join(outdir, "summary.tsv")]
        done = subprocess.run([sys.executable, os.path.join(ROOT, "workflow", "scripts", "merge.py"), bed, outdir]
                              + out, capture_output=True, text=True)
        if summary_knows:
            later = table(out[0]) if done.returncode == 0 else [[]]
            check(later[0] == merged[0][:4] + ["posterior_sd"] + merged[0][4:] and
                  [row[:4] + row[5:] for row in later[1:]] == merged[1:],
                  "a column the summary names is merged as a column, the loci as before: %s %s"
                  % (later[:2], done.stderr[-1500:]))
        else:
            check(done.returncode != 0 and "haplotypes.tsv: the columns after expected_count are ['posterior_sd',"
                  in done.stderr and not any(os.path.exists(o) for o in out),
                  "a column the summary does not name stops the merge, naming the table: " + done.stderr[-1500:])


def own_folder(work, hapfreq, vcf, expected_rows):
    """The workflow as a user runs it, from a folder of their own holding
    config/config.yaml, with -s naming the clone's Snakefile and the program
    named by the config's hapfreq key, not on PATH; then the same regions two
    to a job: the same merged table, from two jobs."""
    project = os.path.join(work, "my project")
    os.makedirs(os.path.join(project, "config"))
    bed = os.path.join(project, "regions.bed")
    write(bed, "".join("%s\t%d\t%d\n" % r for r in REGIONS))
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(p for p in env.get("PATH", "").split(os.pathsep)
                                  if not os.path.exists(os.path.join(p, "hapfreq")))
    for outdir, per_job in [("results", 1), ("grouped", 2)]:
        write(os.path.join(project, "config", "config.yaml"),
              "hapfreq: '%s'\nvcf: '%s'\nregions: regions.bed\noutdir: %s\nregions_per_job: %d\n"
              % (hapfreq, vcf, outdir, per_job))
        done = run(["snakemake", "-s", SNAKEFILE, "-j", "2"], env, project)
        check(done.returncode == 0, "%s: the workflow runs from a folder of one's own: %s" % (outdir, done.stderr[-2000:]))
        merged = os.path.join(project, outdir, "haplotypes.tsv")
        check(os.path.exists(merged) and table(merged)[1:] == expected_rows,
              "%s: the merged table holds each region's direct run" % outdir)
    folder = os.path.join(project, "grouped", "batches")
    batches = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check(batches == ["0.done", "1.done"], "three regions two to a job make two jobs: %s" % batches)
    again = run(["snakemake", "-s", SNAKEFILE, "-j", "2", "-n"], env, project)
    check(again.returncode == 0 and "Nothing to be done" in again.stdout + again.stderr,
          "grouped: a second run has nothing to do")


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
        indexed_vcf(uncalled_fixture(), vcf)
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
                             "wall_seconds", "peak_memory_kb", "warnings"], "the summary's header: %s" % summary[0])
        check([row[:5] + row[7:] for row in summary[1:]] == expected_summary,
              "the summary holds each region's direct run, warnings included")
        warned = [len(row) > 7 and row[7] != "" for row in summary[1:]]
        check(warned == [False, False, True] and
              summary[3][7].startswith("%d of 24 individuals have a missing allele" % UNCALLED_SAMPLES),
              "only the region with most calls missing has a warning: %s" % [row[7:] for row in summary[1:]])
        check("hapfreq: 1 of 3 regions have warnings; see %s" % os.path.join("results", "summary.tsv")
              in first.stderr, "the count of regions with warnings is printed: " + first.stderr[-2000:])

        later_columns(work, os.path.join(work, "results"), merged)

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

        own_folder(work, hapfreq, vcf, expected_rows)
        bad_beds(work, env, vcf)
        hostile_folder(work, hapfreq, env, expected_rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("workflow: %d checks, %d failed" % (len(checks), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
