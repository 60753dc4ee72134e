#!/usr/bin/env python3
"""What a call from Python costs beyond the estimation itself: a small
input estimated through the module, against the library's own estimate
timed in a C++ loop, best of five rounds of 300 calls each.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_call.py   (BUILD: a build with -DHAPFREQ_PYTHON=ON) [GENO]
"""
import pathlib
import sys
import time

import numpy as np

import hapfreq


def matrix_of(path):
    tokens = [int(t) for t in pathlib.Path(path).read_text().split()]
    loci = tokens[0]
    n = tokens[1 + loci]
    cells = tokens[2 + loci:2 + loci + 2 * loci * n]
    return np.array(cells, dtype=np.int32).reshape(n, loci, 2)


def main():
    source = pathlib.Path(__file__).resolve().parents[1]
    path = sys.argv[1] if len(sys.argv) > 1 else source / "examples" / "estimate_matrix.geno"
    g = hapfreq.Genotypes(matrix_of(path))
    settings = hapfreq._hapfreq._settings(False, "drop", None, None, None, None, 1, 1, None)
    repeats = 300

    def from_python():
        r = hapfreq.estimate(g)
        return r.haplotypes, r.frequencies, r.pairs

    best_python, best_library = float("inf"), float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        for _ in range(repeats):
            from_python()
        best_python = min(best_python, (time.perf_counter() - t0) / repeats)
        best_library = min(best_library, hapfreq._hapfreq._library_estimate_seconds(g, settings, repeats))
    print("%s: call from Python %.1f us, library alone %.1f us, difference %.1f us"
          % (pathlib.Path(path).name, best_python * 1e6, best_library * 1e6, (best_python - best_library) * 1e6))


if __name__ == "__main__":
    main()
