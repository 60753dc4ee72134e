"""The module's results against the program's tables, to the last bit: every
frequency and share formatted with '%.17g' is the text the program wrote."""

import numpy as np
import pytest

import hapfreq
from conftest import EXAMPLES, SHARED_HLA, geno_matrix, program_tables

INPUTS = [
    pytest.param(EXAMPLES / "snp.geno", id="snp"),
    pytest.param(EXAMPLES / "many_alleles.geno", id="many_alleles"),
    pytest.param(SHARED_HLA, id="hla_demo",
                 marks=pytest.mark.skipif(not SHARED_HLA.exists(), reason="no shared HLA data here")),
]
SETTINGS = [pytest.param({}, (), id="default"), pytest.param({"best": True}, ("--best",), id="best")]


def expected_haplotype_rows(r):
    """The --haplotypes table as this result gives it: row, frequency,
    expected count (frequency x 2 x individuals used), the allele labels."""
    used = int(r.used.sum())
    return [[str(k + 1), "%.17g" % f, "%.17g" % (f * 2 * used), *labels]
            for k, (f, labels) in enumerate(zip(r.frequencies.tolist(), r.labels.tolist()))]


def expected_pair_rows(r, min_share=0.1):
    """The --pairs table as this result's pairs give it: per individual its
    pairs above min_share in list order, 'missing' for one left out and
    'none' for one without such a pair."""
    samples = r.genotypes.samples
    by_individual = {}
    for p in r.pairs.tolist():
        by_individual.setdefault(p[0], []).append(p)
    rows = []
    for i, used in enumerate(r.used.tolist()):
        name = samples[i] if samples is not None else str(i + 1)
        listed = [p for p in by_individual.get(i, []) if p[3] > min_share]
        if not used:
            rows.append([name, "missing", "NA", "NA", "NA", "NA"])
        elif not listed:
            rows.append([name, "none", "NA", "NA", "NA", "NA"])
        for k, (_, first, second, share) in enumerate(listed):
            rows.append([name, "listed", str(k + 1), str(first + 1), str(second + 1), "%.17g" % share])
    return rows


@pytest.mark.parametrize("path", INPUTS)
@pytest.mark.parametrize("kwargs,options", SETTINGS)
def test_results_are_the_programs_tables(scratch, path, kwargs, options):
    (h_header, h_rows), (p_header, p_rows) = program_tables(scratch, path, options)
    r = hapfreq.estimate(hapfreq.read(path), **kwargs)
    assert h_header == ["row", "frequency", "expected_count", *r.loci]
    assert expected_haplotype_rows(r) == h_rows
    assert p_header == ["individual", "status", "pair", "first_row", "second_row", "share"]
    assert expected_pair_rows(r) == p_rows
    # The arrays agree with each other: labels are the numbered alleles'.
    alleles = r.genotypes.alleles
    assert r.haplotypes.dtype == np.int32 and r.frequencies.dtype == np.float64
    assert r.labels.tolist() == [[alleles[l][a - 1] for l, a in enumerate(row)] for row in r.haplotypes.tolist()]
    assert r.summary["haplotypes"] == len(r) and r.summary["log_likelihood"] == r.log_likelihood


@pytest.mark.parametrize("kwargs,options", SETTINGS)
def test_gl_typings_with_missing_use_are_the_programs_tables(scratch, kwargs, options):
    # The program uses untyped loci of GL lines unless told otherwise.
    path = EXAMPLES / "hla_typings.gl"
    (h_header, h_rows), (p_header, p_rows) = program_tables(scratch, path, options)
    r = hapfreq.estimate(hapfreq.read(path), missing="use", **kwargs)
    assert [row[:3] + row[4:] for row in h_rows] == expected_haplotype_rows(r)
    assert [row[:6] for row in p_rows] == expected_pair_rows(r)
    assert r.genotypes.samples[0] == "P01"


@pytest.mark.parametrize("path", [EXAMPLES / "snp.geno", EXAMPLES / "many_alleles.geno"], ids=["snp", "many_alleles"])
@pytest.mark.parametrize("best", [False, True], ids=["default", "best"])
def test_arrays_in_memory_give_the_files_estimate(path, best):
    _, matrix = geno_matrix(path)
    from_file = hapfreq.estimate(hapfreq.read(path), best=best)
    # The same genotypes as a matrix, and in scikit-allel's layout: variants
    # first, allele indexes from 0, -1 missing. (No labels: --best breaks
    # ties of counts in label order, and text labels sort "10" before "2".)
    from_matrix = hapfreq.estimate(hapfreq.Genotypes(matrix), best=best)
    gt = matrix.transpose(1, 0, 2) - 1
    assert (gt == -1).any()
    from_gt = hapfreq.estimate(hapfreq.Genotypes.from_gt(gt), best=best)
    for r in (from_matrix, from_gt):
        np.testing.assert_array_equal(r.haplotypes, from_file.haplotypes)
        assert r.frequencies.tobytes() == from_file.frequencies.tobytes()
        assert r.log_likelihood == from_file.log_likelihood
        assert r.pairs.tobytes() == from_file.pairs.tobytes()


def test_names_given_with_a_matrix_label_the_result():
    # Allele 2 of each locus is the common one; --best numbers by counts
    # inside the estimation, and the result keeps the input's numbers.
    matrix = np.array([[[2, 2], [3, 3]], [[2, 2], [3, 3]], [[2, 1], [3, 1]],
                       [[2, 2], [3, 2]], [[1, 2], [2, 3]], [[2, 2], [3, 3]]], dtype=np.int16)
    g = hapfreq.Genotypes(matrix, loci=["HLA-A", "HLA-B"], alleles=[["A*01", "A*02"], ["B*07", "B*08", "B*44"]],
                          samples=[f"D{i}" for i in range(6)])
    assert (g.individuals, g.loci, g.samples[5]) == (6, ["HLA-A", "HLA-B"], "D5")
    for best in (False, True):
        r = hapfreq.estimate(g, best=best)
        top = int(np.argmax(r.frequencies))
        assert r.haplotypes[top].tolist() == [2, 3]
        assert r.labels[top].tolist() == ["A*02", "B*44"]


def test_data_frames_hold_the_arrays():
    pytest.importorskip("pandas")
    g = hapfreq.read(EXAMPLES / "hla_typings.gl")
    r = hapfreq.estimate(g, missing="use")
    frame = r.to_pandas()
    assert list(frame.columns) == [*g.loci, "frequency"]
    assert frame["frequency"].to_numpy().tobytes() == r.frequencies.tobytes()
    assert frame[g.loci].to_numpy().tolist() == r.labels.tolist()
    pairs = r.to_pandas("pairs")
    assert list(pairs.columns) == ["individual", "sample", "first", "second", "share"]
    assert pairs["sample"].tolist() == [g.samples[i] for i in r.pairs["individual"].tolist()]
    assert pairs["share"].to_numpy().tobytes() == r.pairs["share"].tobytes()


def test_bootstrap_and_linkage_are_the_programs(scratch):
    from conftest import read_tsv, run_program

    path = EXAMPLES / "snp.geno"
    h, ld = scratch / "h.tsv", scratch / "ld.tsv"
    status, err = run_program(["--bootstrap", "10", "--seed", "7", "--haplotypes", h, "--ld", ld, path,
                               scratch / "report"], scratch)
    assert status == 0, err
    (h_header, h_rows), (ld_header, ld_rows) = read_tsv(h), read_tsv(ld)
    r = hapfreq.estimate(hapfreq.read(path))
    b = r.bootstrap(10, seed=7)
    columns = {name: [row[k] for row in h_rows] for k, name in enumerate(h_header)}
    assert b.replicates == 10
    assert ["%.17g" % x for x in b.ci_low.tolist()] == columns["ci_low"]
    assert ["%.17g" % x for x in b.ci_high.tolist()] == columns["ci_high"]
    assert ["%.17g" % x for x in b.support.tolist()] == columns["bootstrap_support"]
    # Another seed, other replicates.
    assert r.bootstrap(10, seed=8).ci_low.tobytes() != b.ci_low.tobytes()
    ld_columns = {name: [row[k] for row in ld_rows] for k, name in enumerate(ld_header)}
    linkage = r.linkage()
    assert [r.loci[k] for k in linkage["first"].tolist()] == ld_columns["locus1"]
    assert [r.loci[k] for k in linkage["second"].tolist()] == ld_columns["locus2"]
    assert ["%.17g" % x for x in linkage["d_prime"].tolist()] == ld_columns["d_prime"]
    assert ["%.17g" % x for x in linkage["r2"].tolist()] == ld_columns["r2"]
    assert ["%.17g" % x for x in b.r2_low.tolist()] == ld_columns["r2_low"]


def test_threads_give_the_same_result_bit_for_bit():
    g = hapfreq.read(EXAMPLES / "many_alleles.geno")
    for best in (False, True):
        one = hapfreq.estimate(g, best=best, threads=1)
        four = hapfreq.estimate(g, best=best, threads=4)
        assert four.haplotypes.tobytes() == one.haplotypes.tobytes()
        assert four.frequencies.tobytes() == one.frequencies.tobytes()
        assert four.pairs.tobytes() == one.pairs.tobytes()
        assert four.log_likelihood == one.log_likelihood
