# Type stub of the hapfreq package.
import os
from typing import Any, Callable, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
build_commit: str

class Error(Exception): ...

class InputError(Error):
    file: Optional[str]
    line: Optional[int]

class CapacityError(Error): ...
class FileError(Error, OSError): ...

class Genotypes:
    def __init__(
        self,
        matrix: npt.ArrayLike,
        loci: Optional[Sequence[str]] = ...,
        alleles: Optional[Sequence[Sequence[str]]] = ...,
        samples: Optional[Sequence[str]] = ...,
    ) -> None: ...
    @staticmethod
    def from_gt(
        gt: npt.ArrayLike,
        loci: Optional[Sequence[str]] = ...,
        alleles: Optional[Sequence[Sequence[str]]] = ...,
        samples: Optional[Sequence[str]] = ...,
    ) -> Genotypes: ...
    @property
    def individuals(self) -> int: ...
    @property
    def loci(self) -> list[str]: ...
    @property
    def alleles(self) -> list[list[str]]: ...
    @property
    def samples(self) -> Optional[list[str]]: ...
    @property
    def classes(self) -> int: ...
    @property
    def format(self) -> str: ...
    @property
    def warnings(self) -> list[str]: ...

class Bootstrap:
    replicates: int
    ci_low: npt.NDArray[np.float64]
    ci_high: npt.NDArray[np.float64]
    support: npt.NDArray[np.float64]
    d_prime_low: npt.NDArray[np.float64]
    d_prime_high: npt.NDArray[np.float64]
    r2_low: npt.NDArray[np.float64]
    r2_high: npt.NDArray[np.float64]

class Result:
    haplotypes: npt.NDArray[np.int32]
    frequencies: npt.NDArray[np.float64]
    log_likelihood: float
    @property
    def labels(self) -> npt.NDArray[np.object_]: ...
    @property
    def pairs(self) -> np.ndarray: ...
    @property
    def used(self) -> npt.NDArray[np.bool_]: ...
    @property
    def genotypes(self) -> Genotypes: ...
    @property
    def loci(self) -> list[str]: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def summary(self) -> dict: ...
    def table(self, which: str = ..., min_share: float = ...) -> str: ...
    def linkage(self, pairwise: bool = ...) -> np.ndarray: ...
    def bootstrap(
        self, B: int, seed: Optional[int] = ..., progress: Optional[Callable[[str], None]] = ...
    ) -> Bootstrap: ...
    def to_pandas(self, table: str = ...): ...
    def __len__(self) -> int: ...

def read(
    path: Union[str, os.PathLike[str]], format: Optional[str] = ..., region: Optional[str] = ...
) -> Genotypes: ...
def estimate(
    genotypes: Genotypes,
    *,
    best: bool = ...,
    missing: str = ...,
    max_iter: Optional[int] = ...,
    tol: Optional[float] = ...,
    min_freq: Optional[float] = ...,
    starts: Optional[int] = ...,
    seed: int = ...,
    threads: int = ...,
    max_memory: Union[int, str, None] = ...,
    progress: Optional[Callable[[str], None]] = ...,
    too_many_missing: str = ...,
) -> Result: ...
def glm(
    result: Result,
    trait: npt.ArrayLike,
    covariates: Optional[npt.ArrayLike] = ...,
    *,
    covariate_names: Optional[Sequence[str]] = ...,
    trait_type: str = ...,
    haplo_effect: str = ...,
    min_frequency: float = ...,
    trait_name: str = ...,
) -> dict: ...

def score(
    result: Result,
    trait: Union[np.ndarray, str, os.PathLike],
    covariates: Optional[np.ndarray] = ...,
    *,
    column: Optional[str] = ...,
    covariate_names: Optional[list] = ...,
    trait_type: str = ...,
    haplo_effect: str = ...,
    min_count: float = ...,
    permutations: int = ...,
    seed: Optional[int] = ...,
    threads: int = ...,
) -> dict: ...

def compare_populations(
    genotypes: Genotypes,
    populations: Sequence[Optional[str]],
    *,
    permutations: int = ...,
    best: bool = ...,
    missing: str = ...,
    max_iter: Optional[int] = ...,
    tol: Optional[float] = ...,
    min_freq: Optional[float] = ...,
    starts: Optional[int] = ...,
    seed: int = ...,
    threads: int = ...,
    max_memory: Union[int, str, None] = ...,
    progress: Optional[Callable[[str], None]] = ...,
) -> dict: ...
def hwe(genotypes: Genotypes, *, draws: int = ..., seed: int = ..., threads: int = ...) -> np.recarray: ...
def phase(
    genotypes: Genotypes,
    table: Union[str, os.PathLike[str], Result, Tuple[Any, Any]],
    *,
    missing: str = ...,
    threads: int = ...,
    max_memory: Union[int, str, None] = ...,
    unknown_alleles: str = ...,
    progress: Optional[Callable[[str], None]] = ...,
) -> Result: ...
