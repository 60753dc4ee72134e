"""compare_populations against the program's --strata: the same G,
permutation p-value and F_ST to the last bit, and each population's
frequencies as its long table gives them."""

import json

import hapfreq
from conftest import EXAMPLES, read_tsv, run_program


def test_compare_populations_is_the_programs_strata(tmp_path):
    path = EXAMPLES / "snp.geno"
    g = hapfreq.read(str(path))
    # Three populations by the individual's number; every seventh has none.
    names = [None if i % 7 == 6 else "abc"[i % 3] for i in range(g.individuals)]
    strata = tmp_path / "strata.tsv"
    strata.write_text("id\tsite\n" + "".join(f"{i + 1}\t{'NA' if n is None else n}\n" for i, n in enumerate(names)))
    summary, long_table = tmp_path / "s.json", tmp_path / "long.tsv"
    status, err = run_program(["--strata", strata, "--permutations", "6", "--threads", "2", "--summary", summary,
                               "--strata-out", long_table, path, tmp_path / "report"], tmp_path)
    assert status == 0, err
    want = json.loads(summary.read_text())["strata"]

    got = hapfreq.compare_populations(g, names, permutations=6, threads=3)
    assert got["names"] == [p["name"] for p in want["populations"]] == ["a", "b", "c"]
    assert got["fst_estimator"] == want["fst_estimator"] == "Hudson"
    for key in ("g", "permutations", "permutations_at_least", "p_value", "fst"):
        assert got[key] == want[key], key
    assert len(got["pairs"]) == 3
    for mine, theirs in zip(got["pairs"], want["pairs"]):
        assert list(mine["populations"]) == theirs["populations"]
        for key in ("g", "permutations_at_least", "p_value", "fst"):
            assert mine[key] == theirs[key], key
    header, rows = read_tsv(long_table)
    assert header[:3] == ["population", "row", "frequency"]
    for name, result in zip(got["names"] + ["pooled"], got["populations"] + [got["pooled"]]):
        assert ["%.17g" % f for f in result.frequencies.tolist()] == [r[2] for r in rows if r[0] == name]
