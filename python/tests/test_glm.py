"""The regression from Python: the fit of the program's --glm."""

import math

import numpy as np
import pytest

import hapfreq

# One biallelic locus: every genotype is its own pair, and the fit is least
# squares of y on the copies of allele 2 (x = 0 0 1 1 2 0, y = 1 2 3 4 6 0):
# slope 2.5, intercept 1, residual sum of squares 2.5 over 6 - 2, se of the
# slope sqrt(0.625 / (10/3)).
MATRIX = np.array([[[1, 1]], [[1, 1]], [[1, 2]], [[2, 1]], [[2, 2]], [[1, 1]]])


def test_glm_is_least_squares_where_no_phase_is_uncertain():
    r = hapfreq.estimate(hapfreq.Genotypes(MATRIX))
    y = [1.0, 2.0, 3.0, 4.0, 6.0, 0.0]
    fit = hapfreq.glm(r, y, trait_name="y")
    assert fit["term"] == ["intercept", fit["term"][1]]
    assert fit["alleles"][1] == "2"
    assert fit["coefficient"][0] == pytest.approx(1.0, abs=1e-12)
    assert fit["coefficient"][1] == pytest.approx(2.5, abs=1e-12)
    assert fit["se"][1] == pytest.approx(math.sqrt(0.1875), rel=1e-12)
    assert math.isnan(fit["or"][1])
    assert fit["base"] == "1"
    # NaN leaves the last individual out: the fit of the first five.
    # x = 0 0 1 1 2, y = 1 2 3 4 6: Sxx = 2.8, Sxy = 6.2, slope 6.2 / 2.8.
    fit5 = hapfreq.glm(r, y[:5] + [float("nan")])
    assert fit5["individuals"] == 5
    assert fit5["coefficient"][1] == pytest.approx(6.2 / 2.8, rel=1e-12)
    with pytest.raises(ValueError, match="effect needs additive"):
        hapfreq.glm(r, y, haplo_effect="codominant")
    with pytest.raises(ValueError, match="takes one value only"):
        hapfreq.glm(r, [1.0] * 6)
