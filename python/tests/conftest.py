"""What the Python tests share: the built program, the example inputs, and
the program's tables read back as text."""

import csv
import io
import os
import pathlib
import shutil
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples"
SHARED_HLA = SOURCE / "tests" / "data" / "hla_demo.geno"


def program() -> str:
    """The hapfreq program the module's results are held to: HAPFREQ_BINARY,
    else build/hapfreq of the source tree, else the one on PATH."""
    for candidate in (os.environ.get("HAPFREQ_BINARY"), str(SOURCE / "build" / "hapfreq"), shutil.which("hapfreq")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    pytest.skip("no hapfreq program to compare with (set HAPFREQ_BINARY)")


def run_program(args, cwd):
    """The program with `args`: its exit status and stderr."""
    done = subprocess.run([program(), *map(str, args)], cwd=cwd, capture_output=True, text=True)
    return done.returncode, done.stderr


def program_tables(tmp_path, input_path, options=()):
    """The program's --haplotypes and --pairs tables for `input_path`, each as
    its header and rows of text fields."""
    h, p = tmp_path / "h.tsv", tmp_path / "p.tsv"
    status, err = run_program([*options, "--haplotypes", h, "--pairs", p, input_path, tmp_path / "report"], tmp_path)
    assert status == 0, err
    return read_tsv(h), read_tsv(p)


def read_tsv(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    return rows[0], rows[1:]


def program_message(stderr: str) -> str:
    """The program's error message without its "hapfreq: error: " prefix."""
    first = stderr.splitlines()[0] if stderr else ""
    prefix = "hapfreq: error: "
    assert first.startswith(prefix), stderr
    return first[len(prefix):]


def geno_matrix(path):
    """A genotype-format file as (allele counts, (individuals, loci, 2)
    array): the example files hold nothing but whitespace-separated integers."""
    import numpy as np

    numbers = [int(t) for t in pathlib.Path(path).read_text().split()]
    loci = numbers[0]
    counts = numbers[1:1 + loci]
    individuals = numbers[1 + loci]
    cells = np.array(numbers[2 + loci:], dtype=np.int64)
    assert cells.size == individuals * loci * 2
    return counts, cells.reshape(individuals, loci, 2)


@pytest.fixture
def scratch(tmp_path):
    return tmp_path
