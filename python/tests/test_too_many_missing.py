"""An individual with too many alleles missing together to phase: refused by
default, left out with too_many_missing="leave-out", the estimate then that
of the others alone."""

import numpy as np
import pytest

import hapfreq


def sample():
    """Ten loci of 30 alleles (individual 1 carries allele 30 everywhere);
    individual 3 lacks both alleles at six loci, 16^6 x 2^4 phasings at the
    first grouping, past what one estimation holds."""
    loci = 10
    m = np.array([[[(i * 7 + l * 13) % 30 + 1, (i * 11 + l * 13) % 30 + 1] for l in range(1, loci + 1)]
                  for i in range(1, 25)], dtype=np.int32)
    m[0] = 30
    m[2, :6] = 0
    return m


def test_refused_by_default_and_left_out_when_asked():
    m = sample()
    with pytest.raises(hapfreq.CapacityError, match="individual 3 has so many missing alleles at loci 1-10"):
        hapfreq.estimate(hapfreq.Genotypes(m), missing="use")
    left = hapfreq.estimate(hapfreq.Genotypes(m), missing="use", too_many_missing="leave-out")
    expected_used = np.ones(len(m), dtype=bool)
    expected_used[2] = False
    assert left.used.tolist() == expected_used.tolist()
    assert sum("left out" in w and "individual 3 has" in w for w in left.warnings) == 1
    assert left.summary["individuals"]["left_out_too_many_missing"] == 1
    alone = hapfreq.estimate(hapfreq.Genotypes(np.delete(m, 2, axis=0)), missing="use")
    assert left.log_likelihood == alone.log_likelihood
    assert np.array_equal(left.haplotypes, alone.haplotypes)
    assert np.array_equal(left.frequencies, alone.frequencies)
    with pytest.raises(ValueError, match="--too-many-missing needs refuse or leave-out"):
        hapfreq.estimate(hapfreq.Genotypes(m), missing="use", too_many_missing="skip")
