"""hapfreq.phase: pairs under frequencies given, against the sum over every
pair of table haplotypes written out here, and against the program's
--frequencies on the table it wrote."""

import numpy as np
import pytest

import hapfreq

from conftest import SHARED_HLA, read_tsv, run_program


def closed_form(table, frequencies, genotype):
    """{(i, j): share} over i <= j fitting `genotype` (a 0 allele stands for
    any), p_i p_j, twice for i != j, over the sum."""
    def fits(a, b):
        for (x, y), u, v in zip(genotype, a, b):
            side = lambda typed, allele: typed == 0 or typed == allele
            if not ((side(x, u) and side(y, v)) or (side(x, v) and side(y, u))):
                return False
        return True
    weights = {}
    for i in range(len(table)):
        for j in range(i, len(table)):
            w = frequencies[i] * frequencies[j] * (1 if i == j else 2)
            if w > 0 and fits(table[i], table[j]):
                weights[(i, j)] = w
    total = sum(weights.values())
    return {k: w / total for k, w in weights.items()}


def test_shares_equal_the_closed_form():
    genotypes = np.array([[[1, 2], [1, 2], [3, 3]], [[1, 0], [1, 2], [1, 3]], [[0, 0], [2, 2], [0, 0]]])
    table = np.array([[1, 1, 3], [2, 2, 3], [1, 2, 3], [2, 1, 3], [1, 1, 1], [1, 2, 1], [2, 2, 1]])
    frequencies = np.array([0.3, 0.2, 0.1, 0.15, 0.1, 0.05, 0.1])
    g = hapfreq.Genotypes(genotypes)
    r = hapfreq.phase(g, (table, frequencies), missing="use")
    assert r.summary["fixed_frequencies"]["unexplained"] == 0
    np.testing.assert_array_equal(r.haplotypes, table)
    for i in range(len(genotypes)):
        mine = r.pairs[r.pairs["individual"] == i]
        got = {tuple(sorted((int(p["first"]), int(p["second"])))): float(p["share"]) for p in mine}
        expected = closed_form(table, frequencies, genotypes[i])
        assert got.keys() == expected.keys(), i
        for k, share in expected.items():
            assert got[k] == pytest.approx(share, abs=1e-12)


def test_a_written_table_gives_the_programs_pairs(tmp_path):
    status, err = run_program(["--missing", "use", "--haplotypes", tmp_path / "h.tsv", SHARED_HLA, tmp_path / "r"],
                              tmp_path)
    assert status == 0, err
    status, err = run_program(["--frequencies", tmp_path / "h.tsv", "--missing", "use", "--min-share", "0",
                               "--pairs", tmp_path / "p.tsv", SHARED_HLA, tmp_path / "r2"], tmp_path)
    assert status == 0, err
    header, rows = read_tsv(tmp_path / "p.tsv")
    expected = [(int(r[0]) - 1, int(r[3]) - 1, int(r[4]) - 1, float(r[5])) for r in rows if r[1] == "listed"]
    r = hapfreq.phase(hapfreq.read(SHARED_HLA), tmp_path / "h.tsv", missing="use")
    got = [(int(p["individual"]), int(p["first"]), int(p["second"]), float(p["share"])) for p in r.pairs]
    assert got == expected
    assert r.summary["fixed_frequencies"]["file"] == str(tmp_path / "h.tsv")
    # The same table handed over as a Result of its own.
    again = hapfreq.phase(hapfreq.read(SHARED_HLA), r, missing="use")
    np.testing.assert_array_equal(again.pairs, r.pairs)


def test_a_bad_table_names_its_line(tmp_path):
    (tmp_path / "t.tsv").write_text("frequency\tL1\n0.5\t1\n")
    with pytest.raises(hapfreq.InputError, match="t.tsv:1: no column for locus 'L2'"):
        hapfreq.phase(hapfreq.read(SHARED_HLA), tmp_path / "t.tsv")


def test_unknown_alleles_skipped(tmp_path):
    (tmp_path / "t.tsv").write_text("frequency\tL1\tL2\n0.5\t1\t1\n0.25\t2\t2\n0.125\t3\t1\n")
    g = hapfreq.Genotypes(np.array([[[1, 2], [1, 2]], [[1, 1], [1, 1]]]))
    with pytest.raises(hapfreq.InputError, match="t.tsv:4: allele '3' of locus L1"):
        hapfreq.phase(g, tmp_path / "t.tsv")
    with pytest.warns(UserWarning, match="1 haplotypes of .* name alleles the genotypes do not have"):
        r = hapfreq.phase(g, tmp_path / "t.tsv", unknown_alleles="skip")
    assert r.summary["fixed_frequencies"]["skipped_haplotypes"] == 1
    np.testing.assert_array_equal(r.haplotypes, [[1, 1], [2, 2]])
    np.testing.assert_array_equal(r.pairs["share"], [1.0, 1.0])
