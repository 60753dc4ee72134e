"""hapfreq.score: the program's score test, from a trait table or from
arrays, on an estimate made in Python."""

import json
import math

import numpy as np
import pytest

import hapfreq

from conftest import SOURCE, read_tsv, run_program

DATA = SOURCE / "tests" / "data" / "score"
GENO = DATA / "hla_demo_dqb_drb_b.geno"
TRAITS = DATA / "hla_demo_traits.tsv"


def trait_columns():
    rows = [line.split("\t") for line in TRAITS.read_text().splitlines()]
    header = rows[0]
    return {name: np.array([float(r[k]) for r in rows[1:]]) for k, name in enumerate(header)}


@pytest.mark.parametrize("options,kwargs", [
    (["--trait-column", "resp"], {}),
    (["--trait-column", "low", "--trait-type", "binomial", "--covariates", "male"],
     {"trait_type": "binomial", "covariate": "male"}),
    (["--trait-column", "resp", "--haplo-effect", "dominant", "--permutations", "200"],
     {"haplo_effect": "dominant", "permutations": 200}),
])
def test_score_is_the_programs_test(tmp_path, options, kwargs):
    assoc, summary = tmp_path / "a.tsv", tmp_path / "s.json"
    status, err = run_program(["--missing", "use", "--trait", TRAITS, *options, "--assoc", assoc,
                               "--summary", summary, GENO, tmp_path / "report"], tmp_path)
    assert status == 0, err
    expected = json.loads(summary.read_text())["score_test"]
    table = read_tsv(assoc)

    result = hapfreq.estimate(hapfreq.read(GENO), missing="use")
    columns = trait_columns()
    trait = columns[options[1]]
    covariate = kwargs.pop("covariate", None)
    # From arrays, and from the table as the program reads it.
    from_arrays = hapfreq.score(result, trait,
                                None if covariate is None else columns[covariate].reshape(-1, 1), **kwargs)
    from_table = hapfreq.score(result, TRAITS, column=options[1],
                               covariate_names=None if covariate is None else [covariate], **kwargs)
    for s in (from_arrays, from_table):
        assert s["global"] == expected["global"]
        assert s["df"] == expected["df"]
        assert s["p"] == expected["p"]
        assert s["individuals"] == expected["individuals"]
        header, rows = table
        assert [int(r[0]) - 1 for r in rows] == s["haplotype"].tolist()
        assert [float(r[3]) for r in rows] == s["score"].tolist()
        if s["permutations"]:
            assert s["p_global_permutation"] == expected["p_global_permutation"]
            assert [float(r[5]) for r in rows] == s["p_perm"].tolist()
        else:
            assert math.isnan(s["p_global_permutation"])


def test_score_leaves_out_nan_and_refuses_bad_traits():
    result = hapfreq.estimate(hapfreq.read(GENO), missing="use")
    trait = trait_columns()["resp"]
    with_nan = trait.copy()
    with_nan[:10] = np.nan
    assert hapfreq.score(result, with_nan)["individuals"] == len(trait) - 10
    with pytest.raises(ValueError, match="one value per individual"):
        hapfreq.score(result, trait[:-1])
    with pytest.raises(ValueError, match="coded 0 or 1"):
        hapfreq.score(result, trait, trait_type="binomial")
    with pytest.raises(ValueError, match="haplo_effect"):
        hapfreq.score(result, trait, haplo_effect="codominant")
    with pytest.raises(ValueError, match="no column 'weight'"):
        hapfreq.score(result, TRAITS, column="weight")
