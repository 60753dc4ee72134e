# hwe() against an exact test enumerated here and against the program's
# --hwe table.

# The two-allele exact p-value by enumeration: every heterozygote count with
# the data's allele counts, weighted by n! 2^H / (n_AA! n_AB! n_BB!).
enumerated_p <- function(aa, ab, bb) {
  n <- aa + ab + bb
  copies <- 2 * aa + ab
  h <- seq(copies %% 2, min(copies, 2 * n - copies), by = 2)
  w <- exp(lfactorial(n) + h * log(2) - lfactorial((copies - h) / 2) - lfactorial(h) -
           lfactorial(n - h - (copies - h) / 2))
  observed <- w[h == ab]
  sum(w[w <= observed * (1 + 1e-9)]) / sum(w)
}

test_that("the two-allele test is the enumerated exact test", {
  for (case in list(c(1, 0, 2), c(0, 3, 0), c(4, 0, 8), c(0, 9, 1), c(3, 5, 7))) {
    geno <- cbind(rep(c(1, 1, 2), case), rep(c(1, 2, 2), case))
    got <- hwe(geno)
    expect_identical(got$method, "exact")
    expect_identical(got$typed, as.integer(sum(case)))
    expect_equal(got$p_value, enumerated_p(case[1], case[2], case[3]), tolerance = 1e-12)
  }
})

test_that("a missing allele leaves the subject out of that locus only", {
  geno <- matrix(c(1, 2, 1, 1,
                   1, 1, 0, 2,
                   2, 2, 1, 2), ncol = 4, byrow = TRUE)
  got <- hwe(geno, locus.label = c("A", "B"))
  expect_identical(got$locus, c("A", "B"))
  expect_identical(got$typed, c(3L, 2L))
  expect_equal(got$observed_het, c(1 / 3, 1 / 2))
  expect_error(hwe(geno, draws = 0), class = "hapfreq_usage_error")
})

test_that("the table is the program's --hwe", {
  path <- example_file("tests/data/hla_demo.geno")
  geno <- read_geno(path)
  dir <- tempfile("hapfreq")
  dir.create(dir)
  table <- file.path(dir, "hwe.tsv")
  status <- system2(hapfreq_program(), c("--hwe", table, "--hwe-draws", "3000", "--seed", "4", path,
                                         file.path(dir, "report")), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  want <- utils::read.delim(table, colClasses = "character")
  got <- hwe(geno, draws = 3000, seed = 4, threads = 2)
  expect_identical(got$typed, as.integer(want$typed))
  expect_identical(got$alleles, as.integer(want$alleles))
  expect_identical(got$method, want$method)
  expect_identical(got$p_value, as.numeric(want$p_value))
  expect_identical(got$expected_het, as.numeric(want$expected_het))
})
