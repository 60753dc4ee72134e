"""Failures as Python exceptions: a bad setting is a ValueError with the
program's message, a malformed file an InputError naming file and line, a
budget too small a CapacityError."""

import numpy as np
import pytest

import hapfreq
from conftest import EXAMPLES, program_message, run_program

SNP = EXAMPLES / "snp.geno"

# Each keyword argument beside the program's option with the same value.
BAD_SETTINGS = [
    ({"max_iter": 0}, ["--max-iter", "0"]),
    ({"tol": 1}, ["--tol", "1"]),
    ({"tol": 1.5}, ["--tol", "1.5"]),
    ({"min_freq": -1}, ["--min-freq", "-1"]),
    ({"starts": -3}, ["--starts", "-3"]),
    ({"seed": -1}, ["--seed", "-1"]),
    ({"threads": -2}, ["--threads", "-2"]),
    ({"max_memory": "12Q"}, ["--max-memory", "12Q"]),
    ({"max_memory": 0}, ["--max-memory", "0"]),
    ({"missing": "some"}, ["--missing", "some"]),
    ({"best": True, "max_iter": 0}, ["--best", "--max-iter", "0"]),
]


@pytest.mark.parametrize("kwargs,options", BAD_SETTINGS, ids=[" ".join(o) for _, o in BAD_SETTINGS])
def test_a_bad_setting_is_a_value_error_with_the_programs_message(scratch, kwargs, options):
    status, err = run_program([*options, SNP, scratch / "report"], scratch)
    assert status == 2
    with pytest.raises(ValueError) as caught:
        hapfreq.estimate(hapfreq.read(SNP), **kwargs)
    assert str(caught.value) == program_message(err)


@pytest.mark.parametrize("kwargs", [{"max_iter": 2.5}, {"tol": "0.1"}, {"threads": True}, {"starts": "3"}])
def test_a_setting_of_the_wrong_type_is_a_type_error(kwargs):
    with pytest.raises(TypeError):
        hapfreq.estimate(hapfreq.read(SNP), **kwargs)


def test_a_broken_file_is_an_input_error_naming_file_and_line(scratch):
    # Line 5 holds allele 3 of a biallelic locus.
    bad = scratch / "bad.geno"
    bad.write_text("2\n2 2\n2\n1 2 1 1\n1 3 2 2\n")
    status, err = run_program([bad, scratch / "report"], scratch)
    assert status == 3
    with pytest.raises(hapfreq.InputError) as caught:
        hapfreq.read(bad)
    assert str(caught.value) == program_message(err)
    assert (caught.value.file, caught.value.line) == (str(bad), 5)
    assert isinstance(caught.value, hapfreq.Error)


def test_a_matrix_allele_out_of_range_names_individual_and_locus():
    matrix = np.array([[[1, 2], [1, 1]], [[2, 2], [-1, 1]]])
    with pytest.raises(hapfreq.InputError) as caught:
        hapfreq.Genotypes(matrix)
    assert "individual 2" in str(caught.value) and "locus 2" in str(caught.value)
    assert caught.value.file is None and caught.value.line is None
    with pytest.raises(ValueError):
        hapfreq.Genotypes(matrix[:, :, :1])
    with pytest.raises(ValueError):
        hapfreq.Genotypes(np.full((2, 2, 2), 2**33))
    with pytest.raises(ValueError):
        hapfreq.Genotypes.from_gt(np.full((2, 2, 2), -2))


def test_a_file_that_cannot_be_read_is_a_file_error_with_the_programs_message(scratch):
    absent = scratch / "absent.geno"
    status, err = run_program([absent, scratch / "report"], scratch)
    assert status == 1
    with pytest.raises(hapfreq.FileError) as caught:
        hapfreq.read(absent)
    assert str(caught.value) == program_message(err)
    assert isinstance(caught.value, OSError)


def test_a_tiny_memory_budget_is_a_capacity_error():
    g = hapfreq.read(SNP)
    for budget in (1000, "1000"):
        with pytest.raises(hapfreq.CapacityError, match="1000 bytes"):
            hapfreq.estimate(g, max_memory=budget)
    # The same genotypes within a budget that holds them.
    assert len(hapfreq.estimate(g, max_memory="64M")) == len(hapfreq.estimate(g))
