# Populations compared: hla.demo's DQB and DRB by sex, each stratum at least
# as likely as haplo.em's fit of it (less 0.5), and G, its p-value and F_ST
# the program's own.
test_that("hla.demo by sex: strata against haplo.em and the program", {
  skip_if_not_installed("haplo.stats")
  data(hla.demo, package = "haplo.stats", envir = environment())
  geno <- hla.demo[, c(17, 18, 21, 22)]
  got <- hapfreq.strata(geno, hla.demo$male, best = TRUE, missing = "use", prune.loss = 0, permutations = 20,
                        threads = 2)
  expect_named(got$lnlike, c("1", "0"))
  for (sex in c("0", "1")) {
    rows <- hla.demo$male == as.integer(sex)
    set.seed(1)
    theirs <- suppressWarnings(haplo.stats::haplo.em(geno[rows, ], miss.val = 0,
                                                     control = haplo.stats::haplo.em.control(n.try = 10)))
    expect_gte(got$lnlike[[sex]], theirs$lnlike - 0.5)
  }
  expect_equal(got$g, 2 * (sum(got$lnlike) - got$pooled.lnlike))
  reaching <- got$p.value * 21 - 1
  expect_equal(reaching, round(reaching))
  expect_true(reaching >= 0 && reaching <= 20)
  expect_identical(unique(got$haplotypes$population), c("1", "0", "pooled"))

  # The program on the same genotypes and strata gives the same numbers.
  dir <- tempfile("strata")
  dir.create(dir)
  input <- file.path(dir, "in.geno")
  write_geno(as.matrix(geno), input)
  strata <- file.path(dir, "strata.tsv")
  writeLines(c("id\tsex", paste(seq_len(nrow(geno)), hla.demo$male, sep = "\t")), strata)
  summary <- file.path(dir, "s.json")
  status <- system2(hapfreq_program(), c("--best", "--missing", "use", "--prune-loss", "0", "--strata", strata,
                                         "--permutations", "20", "--summary", summary, input, file.path(dir, "r")),
                    stdout = FALSE, stderr = FALSE)
  expect_equal(status, 0L)
  want <- jsonlite::fromJSON(summary)$strata
  expect_identical(got$g, want$g)
  expect_identical(got$p.value, want$p_value)
  expect_identical(got$fst, want$fst)
  expect_identical(got$pairs$g, want$pairs$g)
})

test_that("strata of another length than the subjects are refused", {
  geno <- matrix(c(1, 1, 2, 2, 1, 2), ncol = 2, byrow = TRUE)
  expect_error(hapfreq.strata(geno, c("a", "b")), class = "hapfreq_usage_error")
  expect_error(hapfreq.strata(geno, c("a", "a", NA)), class = "hapfreq_usage_error")
})
