# The regression: on one biallelic locus every genotype is its own pair, so
# the fit is least squares of y on the copies of allele 2 (allele 1 the
# base). By hand, x = 0 0 1 1 2 0 and y = 1 2 3 4 6 0 give slope 2.5,
# intercept 1, residual sum of squares 2.5 over 6 - 2 and se of the slope
# sqrt(0.625 / (10/3)).
test_that("hapfreq.glm is least squares where no phase is uncertain", {
  geno <- matrix(c(1, 1, 1, 1, 1, 2, 2, 1, 2, 2, 1, 1), ncol = 2, byrow = TRUE)
  y <- c(1, 2, 3, 4, 6, 0)
  fit <- hapfreq.glm(y, geno)
  co <- fit$coefficients
  expect_identical(co$term[c(1, 3)], c("intercept", "base"))
  expect_equal(co$coefficient[1:2], c(1, 2.5), tolerance = 1e-12)
  expect_equal(co$se[2], sqrt(0.1875), tolerance = 1e-12)
  expect_identical(co$alleles[3], "1")
  expect_equal(fit$summary$individuals, 6L)
  # NA leaves the last subject out: x = 0 0 1 1 2, y = 1 2 3 4 6, slope 6.2 / 2.8.
  expect_equal(hapfreq.glm(c(y[1:5], NA), geno)$coefficients$coefficient[2], 6.2 / 2.8, tolerance = 1e-12)
  condition <- tryCatch(hapfreq.glm(rep(1, 6), geno), hapfreq_error = function(e) e)
  expect_s3_class(condition, "hapfreq_usage_error")
  expect_match(conditionMessage(condition), "takes one value only")
})
