"""hwe() and Result.linkage(pairwise=True) against the program's --hwe and
--ld-pairwise tables, to the last bit, and the Hardy-Weinberg exact test
against a distribution enumerated here."""

from fractions import Fraction
from math import factorial

import numpy as np
import pytest

import hapfreq
from conftest import EXAMPLES, SHARED_HLA, read_tsv, run_program

DMA = SHARED_HLA.parent / "hla_demo_dma2.geno"


def exact_p(aa, ab, bb):
    """The two-allele exact p-value by enumeration, in exact fractions: every
    heterozygote count with the same allele counts, weighted by
    n! 2^H / (n_AA! n_AB! n_BB!), summed where no heavier than the data."""
    n, copies = aa + ab + bb, 2 * aa + ab

    def weight(h):
        homs = (copies - h) // 2
        return Fraction(factorial(n) * 2 ** h, factorial(homs) * factorial(h) * factorial(n - h - homs))

    counts = [h for h in range(copies % 2, min(copies, 2 * n - copies) + 1, 2)]
    observed = weight(ab)
    return float(sum(weight(h) for h in counts if weight(h) <= observed) / sum(weight(h) for h in counts))


@pytest.mark.parametrize("aa,ab,bb", [(1, 0, 2), (0, 3, 0), (4, 0, 8), (0, 9, 1), (3, 5, 7)])
def test_hwe_exact_is_the_enumerated_p(aa, ab, bb):
    matrix = np.array([[[1, 1]]] * aa + [[[1, 2]]] * ab + [[[2, 2]]] * bb, dtype=np.int32)
    t = hapfreq.hwe(hapfreq.Genotypes(matrix))
    assert t.method.tolist() == ["exact"]
    assert t.typed.tolist() == [aa + ab + bb]
    assert t.p_value[0] == pytest.approx(exact_p(aa, ab, bb), rel=1e-12)


@pytest.mark.parametrize("path,options", [
    pytest.param(SHARED_HLA, ["--hwe-draws", "2000", "--seed", "5", "--threads", "3"], id="hla_demo"),
    pytest.param(DMA, [], id="dma"),
])
def test_hwe_is_the_programs_table(scratch, path, options):
    out = scratch / "hwe.tsv"
    status, err = run_program([*options, "--hwe", out, path, scratch / "report"], scratch)
    assert status == 0, err
    header, rows = read_tsv(out)
    columns = {name: [row[k] for row in rows] for k, name in enumerate(header)}
    draws = int(options[options.index("--hwe-draws") + 1]) if options else 100000
    seed = int(options[options.index("--seed") + 1]) if options else 1
    t = hapfreq.hwe(hapfreq.read(path), draws=draws, seed=seed, threads=1)
    assert t.locus.tolist() == columns["locus"]
    assert [str(x) for x in t.typed.tolist()] == columns["typed"]
    assert [str(x) for x in t.alleles.tolist()] == columns["alleles"]
    for name in ("observed_het", "expected_het", "p_value"):
        assert ["%.17g" % x for x in t[name].tolist()] == columns[name], name
    assert t.method.tolist() == columns["method"]
    assert [str(x) for x in t.draws.tolist()] == columns["draws"]


def test_hwe_refuses_no_draws():
    g = hapfreq.read(DMA)
    with pytest.raises(ValueError, match="draws"):
        hapfreq.hwe(g, draws=0)


def test_pairwise_linkage_is_the_programs(scratch):
    path = EXAMPLES / "many_alleles.geno"
    ld = scratch / "ld.tsv"
    status, err = run_program(["--ld-pairwise", "--ld", ld, path, scratch / "report"], scratch)
    assert status == 0, err
    header, rows = read_tsv(ld)
    columns = {name: [row[k] for row in rows] for k, name in enumerate(header)}
    r = hapfreq.estimate(hapfreq.read(path))
    pairs = r.linkage(pairwise=True)
    assert [r.loci[k] for k in pairs["first"].tolist()] == columns["locus1"]
    assert [r.loci[k] for k in pairs["second"].tolist()] == columns["locus2"]
    for name in ("d_prime", "r2", "wn"):
        assert ["%.17g" % x for x in pairs[name].tolist()] == columns[name], name
    # The estimate over all loci gives other values; its wn is the root of its r2.
    joint = r.linkage()
    assert joint["d_prime"].tobytes() != pairs["d_prime"].tobytes()
    assert np.allclose(joint["wn"] ** 2, joint["r2"], rtol=1e-14, atol=0)
