"""Haplotype frequencies from unphased multi-locus genotypes.

    import hapfreq
    g = hapfreq.read("cohort.vcf.gz")
    r = hapfreq.estimate(g, best=True, threads=4)
    for alleles, f in zip(r.labels, r.frequencies):
        print("~".join(alleles), f)

The estimates are those of the hapfreq program for the same input and
settings, to the last bit: ``estimate(read(path))`` is ``hapfreq path out``,
``estimate(read(path), best=True)`` is ``hapfreq --best path out``.
"""

from __future__ import annotations

import json
import os
from typing import Callable, Optional, Sequence, Union

import numpy as np

from ._hapfreq import (  # noqa: F401  (the package's names)
    CapacityError,
    Error,
    FileError,
    Genotypes,
    InputError,
    __version__,
    build_commit,
)
from . import _hapfreq

__all__ = [
    "read",
    "estimate",
    "glm",
    "score",
    "compare_populations",
    "hwe",
    "phase",
    "Genotypes",
    "Result",
    "Bootstrap",
    "Error",
    "InputError",
    "CapacityError",
    "FileError",
    "__version__",
]


def read(path: Union[str, os.PathLike], format: Optional[str] = None, region: Optional[str] = None) -> Genotypes:
    """Reads a genotype file as the hapfreq program reads it.

    path: a genotype file, VCF/BCF (plain, bgzipped), PLINK .ped (with its
    .map beside it), GL lines or an HLA table; gzip-compressed files too.
    format: "geno", "vcf", "ped", "gl" or "hla-table"; None decides by the
    file's name (and content, for GL lines and HLA tables).
    region: for an indexed VCF/BCF, "CHR:START-END" (or "CHR", "CHR:POS").

    Raises InputError (with .file and .line) for a malformed file, FileError
    (an OSError) for one that cannot be read, ValueError for a bad format or
    region, CapacityError where reading outgrows what a run can hold.
    """
    return Genotypes._read(path, format, region)


def _genotypes_from_gt(gt, loci=None, alleles=None, samples=None) -> Genotypes:
    """Genotypes from a (variants, samples, 2) array in scikit-allel's layout.

    Each call is an allele index, 0 for the reference, 1 for the first
    alternate and so on, and -1 for a missing call (scikit-allel's
    GenotypeArray, or ``callset["calldata/GT"]`` of allel.read_vcf). The
    alleles become numbers from 1 (index + 1), a missing call 0.
    loci: a name per variant; alleles: per variant its labels (REF first);
    samples: a name per sample.
    """
    calls = np.asarray(gt)
    if calls.ndim != 3 or calls.shape[2] != 2:
        raise ValueError("gt needs an integer array of shape (variants, samples, 2)")
    if calls.size and not np.issubdtype(calls.dtype, np.integer):
        raise ValueError(f"gt needs an integer array, not {calls.dtype}")
    if calls.size and calls.min() < -1:
        raise ValueError("gt holds an allele index below -1 (only -1 stands for a missing call)")
    matrix = np.ascontiguousarray(calls.transpose(1, 0, 2), dtype=np.int64) + 1
    return Genotypes(matrix, loci=loci, alleles=alleles, samples=samples)


Genotypes.from_gt = staticmethod(_genotypes_from_gt)
Genotypes.__doc__ = """Genotypes of a sample at several loci.

    Genotypes(matrix, loci=None, alleles=None, samples=None)

matrix: an integer array of shape (individuals, loci, 2), each allele a
number from 1, 0 for a missing allele. loci: a name per locus (default L1,
L2, ...); alleles: per locus its allele labels, label k for allele k + 1
(default: the numbers, and as many alleles as the largest number);
samples: a name per individual (default: numbered from 1).

Genotypes.from_gt(gt, ...) takes scikit-allel's (variants, samples, 2) layout;
hapfreq.read(path) a file. Attributes: individuals, loci (names), alleles
(labels per locus), samples (or None), classes (distinct genotypes), format,
warnings.
"""


class Bootstrap:
    """Bootstrap replicates of an estimate: each haplotype's basic 95% interval
    and the share of replicates that kept it (ci_low, ci_high, support, in the
    order of Result.haplotypes), and the intervals of every pair of loci's D'
    and r2 (d_prime_low, ..., in the order of Result.linkage())."""

    def __init__(self, arrays: dict):
        self.replicates: int = arrays["replicates"]
        self.ci_low: np.ndarray = arrays["ci_low"]
        self.ci_high: np.ndarray = arrays["ci_high"]
        self.support: np.ndarray = arrays["support"]
        self.d_prime_low: np.ndarray = arrays["d_prime_low"]
        self.d_prime_high: np.ndarray = arrays["d_prime_high"]
        self.r2_low: np.ndarray = arrays["r2_low"]
        self.r2_high: np.ndarray = arrays["r2_high"]

    def __repr__(self) -> str:
        return f"<hapfreq.Bootstrap: {self.replicates} replicates>"


class Result:
    """An estimate: the haplotypes in the order of the program's report.

    haplotypes: int32 array (haplotypes, loci), each allele a number from 1
    in the input's numbering; labels: the same as allele labels (str);
    frequencies: float64 array; pairs: every surviving pair of every
    individual, a record array of (individual, first, second, share), the
    individual from 0, first and second rows of haplotypes, share the pair's
    posterior share of the individual (the program's --pairs table lists
    those above 0.1); log_likelihood; summary: a dict with the fields of the
    program's --summary; loci: the locus names; warnings.
    """

    def __init__(self, core, settings):
        self._core = core
        self._settings = settings
        # The arrays are made once: a call's results are read many times.
        self.haplotypes: np.ndarray = core.haplotypes
        self.frequencies: np.ndarray = core.frequencies
        self.log_likelihood: float = core.log_likelihood
        self._labels = None
        self._pairs = None
        self._summary = None

    @property
    def labels(self) -> np.ndarray:
        """The allele labels of every haplotype, an array (haplotypes, loci) of str."""
        if self._labels is None:
            self._labels = self._core.labels
        return self._labels

    @property
    def pairs(self) -> np.ndarray:
        """Every surviving pair of every individual: a record array with fields
        individual (from 0), first and second (rows of haplotypes), share."""
        if self._pairs is None:
            self._pairs = self._core.pairs
        return self._pairs

    @property
    def used(self) -> np.ndarray:
        """Per individual, whether the estimation used it (False for one left
        out: with missing="drop" every individual with a missing allele)."""
        return self._core.used

    @property
    def genotypes(self) -> Genotypes:
        return self._core.genotypes

    @property
    def loci(self) -> list:
        return self._core.genotypes.loci

    @property
    def warnings(self) -> list:
        return self._core.warnings

    @property
    def summary(self) -> dict:
        """The fields of the program's --summary (see its README section), but
        those of a process: command_line, settings, wall_seconds, peak_memory_kb."""
        if self._summary is None:
            s = json.loads(self._core._summary_json())
            for key in ("command_line", "settings", "wall_seconds", "peak_memory_kb"):
                s.pop(key, None)
            self._summary = s
        return self._summary

    def table(self, which: str = "haplotypes", min_share: float = 0.1) -> str:
        """The program's output as text: "haplotypes" (--haplotypes), "pairs"
        (--pairs, pairs above min_share), "ld" (--ld) or "report"."""
        return self._core._table(which, min_share)

    def linkage(self, pairwise: bool = False) -> np.ndarray:
        """D', r2 and Wn of every pair of loci (0-1, 0-2, ..., 1-2, ...): a
        record array with fields first, second (loci from 0), d_prime, r2
        and wn (r2 is wn squared). pairwise: each pair from its own estimate
        over those two loci alone, with this result's settings, as the
        program's --ld-pairwise (every individual typed at both loci
        counts)."""
        if pairwise:
            return _hapfreq._pairwise_linkage(self._core.genotypes, self._settings)
        return self._core._linkage()

    def bootstrap(self, B: int, seed: Optional[int] = None,
                  progress: Optional[Callable[[str], None]] = None) -> Bootstrap:
        """B bootstrap replicates, each estimated with this result's settings,
        as the program's --bootstrap B. seed: the replicates' streams (None:
        the estimate's seed). The seed also chooses a final EM's starts, so
        another seed is taken only where it leaves this estimate as it is;
        otherwise estimate again with seed=... (ValueError says so)."""
        core = self._core
        if seed is not None:
            settings = self._settings._with_seed(seed)
            if not (settings == self._settings):
                again = _hapfreq._estimate(core.genotypes, settings)
                if not (np.array_equal(again.haplotypes, self.haplotypes)
                        and np.array_equal(again.frequencies, self.frequencies)):
                    raise ValueError(
                        "seed also chooses the final EM's starts and gives another estimate here: "
                        "call hapfreq.estimate(..., seed=%d) and bootstrap that result" % seed)
                core = again
        return Bootstrap(core._bootstrap(B, progress))

    def to_pandas(self, table: str = "haplotypes"):
        """The haplotypes as a pandas DataFrame (one column per locus, of
        allele labels, then frequency), or with table="pairs" the pairs
        (individual, first, second, share; the individual's sample name in
        a column "sample" where the genotypes have names). Needs pandas."""
        try:
            import pandas as pd
        except ImportError as e:  # pragma: no cover - depends on the machine
            raise ImportError("to_pandas() needs pandas (Debian: python3-pandas)") from e
        if table == "haplotypes":
            frame = pd.DataFrame(self.labels, columns=self.loci)
            frame["frequency"] = self.frequencies
            return frame
        if table == "pairs":
            frame = pd.DataFrame(self.pairs)
            samples = self.genotypes.samples
            if samples is not None:
                frame.insert(1, "sample", np.asarray(samples, dtype=object)[frame["individual"].to_numpy()])
            return frame
        raise ValueError(f"table is haplotypes or pairs, not {table!r}")

    def __len__(self) -> int:
        return len(self.frequencies)

    def __repr__(self) -> str:
        return (f"<hapfreq.Result: {len(self)} haplotypes over {self.haplotypes.shape[1]} loci, "
                f"log-likelihood {self.log_likelihood:.6g}>")


def estimate(genotypes: Genotypes, *, best: bool = False, missing: str = "drop",
             max_iter: Optional[int] = None, tol: Optional[float] = None, min_freq: Optional[float] = None,
             starts: Optional[int] = None, seed: int = 1, threads: int = 1,
             max_memory: Union[int, str, None] = None,
             progress: Optional[Callable[[str], None]] = None, too_many_missing: str = "refuse") -> Result:
    """Estimates the haplotype frequencies of `genotypes`.

    best: the setting for studies, as the program's --best (alleles numbered
    by frequency, a final EM from many starts, pruning by likelihood).
    missing: "drop" leaves out every individual with a missing allele, "use"
    keeps it with each missing allele standing for any allele of its locus
    (the program uses "use" by default for GL lines and HLA tables: pass it
    here for the same results). max_iter, tol, min_freq, starts: as the
    program's --max-iter, --tol, --min-freq, --starts; None keeps the default
    (or --best's). seed: every random choice. threads: 0 for every core;
    the results are the same for every count. max_memory: the budget in
    bytes or as "500M", "4G"; None: 80% of what the process may use.
    progress: called with one line per stage, on this thread.
    too_many_missing: with missing="use", an individual whose missing alleles
    allow more phasings than the estimation holds raises CapacityError
    ("refuse", as the program) or is left out ("leave-out", as
    --too-many-missing leave-out): used is False for it, the estimate is that
    of the others alone, and one warning names the first.

    The estimation runs without the GIL, so other Python threads go on
    meanwhile; Ctrl-C stops it (KeyboardInterrupt) and nothing is kept.
    Raises ValueError (the program's message) for a bad setting,
    CapacityError where a stage would not fit max_memory.
    """
    settings = _hapfreq._settings(best, missing, max_iter, tol, min_freq, starts, seed, threads, max_memory)
    settings = settings._with_setting("too-many-missing", str(too_many_missing))
    return Result(_hapfreq._estimate(genotypes, settings, progress), settings)


def glm(result: Result, trait, covariates=None, *, covariate_names: Optional[list] = None,
        trait_type: str = "gaussian", haplo_effect: str = "additive", min_frequency: float = 0.01,
        trait_name: str = "trait") -> dict:
    """The regression of a trait on the result's haplotypes and covariates,
    as the program's --glm fits it.

    trait: one value per individual of the result (0/1 for trait_type="binomial");
    NaN leaves an individual out (as does NaN among its covariates).
    covariates: an array (individuals, k), with covariate_names a name per
    column. haplo_effect: "additive", "dominant" or "recessive"; haplotypes with a
    frequency below min_frequency share one "rare" term; the most frequent
    haplotype is the base. Returns a dict: per term (intercept, covariates,
    hap.N for row N of the haplotype table, rare) the lists/arrays term,
    alleles (None but for haplotypes), frequency, coefficient, se, z, p, and
    or, or_low, or_high (NaN unless binomial); and base, base_frequency,
    rare_haplotypes, log_likelihood, dispersion, iterations, converged,
    individuals. Raises ValueError for a trait or covariates that do not fit
    the result, or a fit that cannot be made.
    """
    values = np.asarray(trait, dtype=np.float64)
    names = covariate_names
    if covariates is None:
        covariates = np.zeros((values.shape[0] if values.ndim == 1 else 0, 0))
        names = []
    covariates = np.asarray(covariates, dtype=np.float64)
    if covariates.ndim == 1:
        covariates = covariates.reshape(-1, 1)
    if names is None:
        names = [f"x{k + 1}" for k in range(covariates.shape[1])]
    if trait_type not in ("gaussian", "binomial"):
        raise ValueError(f"trait_type needs gaussian or binomial, not {trait_type!r}")
    return _hapfreq._glm(result._core, values, covariates, list(names), trait_name, trait_type == "binomial",
                         haplo_effect, float(min_frequency))


def score(result: Result, trait, covariates=None, *, column: Optional[str] = None,
          covariate_names: Optional[list] = None, trait_type: str = "gaussian",
          haplo_effect: str = "additive", min_count: float = 5, permutations: int = 0,
          seed: Optional[int] = None, threads: int = 1) -> dict:
    """The score test of association between the haplotypes of `result` and
    a trait, as the program's --trait options.

    trait: one value per individual of result.genotypes (NaN leaves an
    individual out; 0/1 for trait_type="binomial"), or the path of a
    tab-separated table (its first column the sample id) with column naming
    the trait and covariate_names the covariates. covariates: with values,
    an array (individuals, k). haplo_effect: "additive", "dominant" or
    "recessive". min_count: haplotypes expected fewer times are pooled as one
    rare haplotype. permutations, seed (None: the estimate's), threads: the
    permutation p-values, the same for every thread count.

    Returns a dict: global, df, p, individuals, max_score, rare_haplotypes,
    rare_frequency, permutations, p_global_permutation, p_max_permutation
    (NaN without permutations), and per tested haplotype the arrays
    haplotype (rows of result.haplotypes), frequency, score, p_haplotype,
    p_perm. Raises ValueError for what cannot be tested, InputError for a
    malformed table.
    """
    if seed is None:
        seed = result._settings.seed
    names = list(covariate_names or [])
    if isinstance(trait, (str, os.PathLike)):
        if column is None:
            raise ValueError("a trait table needs column=, the trait's column")
        return _hapfreq._score(result._core, None, trait, column, None, names, trait_type, haplo_effect,
                               float(min_count), int(permutations), int(seed), int(threads))
    return _hapfreq._score(result._core, np.asarray(trait, dtype=np.float64), None, column or "",
                           None if covariates is None else np.asarray(covariates, dtype=np.float64), names,
                           trait_type, haplo_effect, float(min_count), int(permutations), int(seed), int(threads))


def compare_populations(genotypes: Genotypes, populations: Sequence[Optional[str]], *, permutations: int = 0,
                        best: bool = False, missing: str = "drop", max_iter: Optional[int] = None,
                        tol: Optional[float] = None, min_freq: Optional[float] = None,
                        starts: Optional[int] = None, seed: int = 1, threads: int = 1,
                        max_memory: Union[int, str, None] = None,
                        progress: Optional[Callable[[str], None]] = None) -> dict:
    """Compares the haplotype frequencies of populations, as the program's --strata.

    populations: each individual's population (None or "" for none, left
    out). Each population is estimated on its own and the pooled sample on
    all of them, with the settings of estimate(). Returns a dict: names (in
    the order of their first individual), populations and pooled (Results),
    g = 2 (sum lnL_k - lnL_pooled), permutations, permutations_at_least,
    p_value ((1 + k) / (B + 1), NaN without permutations), fst_estimator
    ("Hudson"), fst, and pairs (one dict per pair of populations with its
    own g, p_value and fst). The permutations are the same for every thread
    count. Raises ValueError for fewer than two populations or a list of
    another length than the individuals.
    """
    settings = _hapfreq._settings(best, missing, max_iter, tol, min_freq, starts, seed, threads, max_memory)
    labels = ["" if p is None else str(p) for p in populations]
    out = _hapfreq._compare_populations(genotypes, labels, settings, permutations, progress)
    out["populations"] = [Result(r, settings) for r in out["populations"]]
    out["pooled"] = Result(out["pooled"], settings)
    return out


def hwe(genotypes: Genotypes, *, draws: int = 100000, seed: int = 1, threads: int = 1) -> np.recarray:
    """Hardy-Weinberg tests of every locus, as the program's --hwe: a record
    array with fields locus, typed, alleles, observed_het, expected_het,
    p_value (NaN where nobody is typed), method ("exact" for two alleles,
    "monte-carlo" for more, "monomorphic", "none") and draws. Each locus
    counts the individuals typed there with both alleles. draws: random
    pairings per locus of three or more alleles (p = (1 + k)/(draws + 1));
    seed: their streams; threads: 0 for every core, the same p-values for
    every count. Runs without the GIL."""
    if draws < 1:
        raise ValueError("draws needs a whole number of at least 1, not %r" % (draws,))
    c = _hapfreq._hwe(genotypes, int(draws), int(seed), int(threads))
    return np.rec.fromarrays(
        [np.asarray(c["locus"], dtype=str), c["typed"], c["alleles"], c["observed_het"], c["expected_het"],
         c["p_value"], np.asarray(c["method"], dtype=str), c["draws"]],
        names="locus,typed,alleles,observed_het,expected_het,p_value,method,draws")
def phase(genotypes: Genotypes, table, *, missing: str = "drop", threads: int = 1,
          max_memory: Union[int, str, None] = None, unknown_alleles: str = "error",
          progress: Optional[Callable[[str], None]] = None) -> Result:
    """Every individual's haplotype pairs under frequencies given, not
    estimated, as the program's --frequencies.

    table: a haplotype table file (str or path: what --haplotypes wrote, or
    a table with a frequency column and one column per locus of the allele
    labels); a Result, whose haplotypes and frequencies are taken; or a pair
    (haplotypes, frequencies): an int array (haplotypes, loci) of alleles
    from 1 in the genotypes' numbering and one frequency per haplotype.
    Frequencies are taken as they stand, not renormalised. The result is a
    Result as estimate() gives: pairs holds every pair of two table
    haplotypes that fits each individual, with its share; summary's
    "fixed_frequencies" says where the table came from, its sum and how many
    individuals no pair explains. unknown_alleles: for a table file, "skip"
    leaves out haplotypes naming an allele the genotypes lack instead of
    raising, as --unknown-alleles skip. missing, threads, max_memory,
    progress: as for estimate(). Raises InputError (file and line) for a bad
    table.
    """
    settings = _hapfreq._settings(False, missing, None, None, None, None, 1, threads, max_memory)
    if isinstance(table, (str, os.PathLike)):
        core = _hapfreq._phase_file(genotypes, os.fspath(table), settings, unknown_alleles, progress)
    elif isinstance(table, Result):
        core = _hapfreq._phase_table(genotypes, table.haplotypes, table.frequencies, settings, progress)
    else:
        haplotypes, frequencies = table
        core = _hapfreq._phase_table(genotypes, np.asarray(haplotypes), np.asarray(frequencies, dtype=float),
                                     settings, progress)
    return Result(core, settings)
