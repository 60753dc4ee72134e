# The package against the program on the same genotypes: the same tables to
# the last bit, and the summary's account of the run.
cases <- list(
  list(file = "examples/snp.geno", best = FALSE, missing = "drop"),
  list(file = "examples/snp.geno", best = TRUE, missing = "use"),
  list(file = "examples/estimate_matrix.geno", best = FALSE, missing = "use"),
  list(file = "examples/many_alleles.geno", best = TRUE, missing = "drop"),
  list(file = "tests/data/hla_demo.geno", best = FALSE, missing = "drop"),
  list(file = "tests/data/hla_demo.geno", best = TRUE, missing = "use")
)

summary_fields <- c("individuals", "genotype_classes", "loci", "segments", "ligation", "em", "haplotypes",
                    "log_likelihood", "log_likelihood_after_ligation", "final_em", "locus_names")

for (case in cases) {
  label <- sprintf("%s best=%s missing=%s", basename(case$file), case$best, case$missing)
  test_that(paste("tables and summary equal the program's:", label), {
    path <- if (startsWith(case$file, "/")) case$file else example_file(case$file)
    skip_if_not(file.exists(path))
    geno <- read_geno(path)
    options <- c(if (case$best) "--best", "--missing", case$missing)
    expected <- run_program(geno, options)
    expect_equal(expected$status, 0L)
    got <- hapfreq(geno, best = case$best, missing = case$missing)
    want_h <- expected$haplotypes
    want_h$row <- as.integer(want_h$row)
    want_h$frequency <- as.numeric(want_h$frequency)
    want_h$expected_count <- as.numeric(want_h$expected_count)
    expect_identical(got$haplotypes, want_h)
    want_p <- expected$pairs
    for (column in c("pair", "first_row", "second_row")) want_p[[column]] <- suppressWarnings(as.integer(want_p[[column]]))
    want_p$share <- suppressWarnings(as.numeric(want_p$share))
    expect_identical(got$pairs, want_p)
    # Everything but the time the EM took.
    without_time <- function(summary) {
      summary$em$seconds <- NULL
      summary[summary_fields]
    }
    expect_identical(without_time(got$summary), without_time(expected$summary))
    em <- hapfreq.em(geno, best = case$best, missing = case$missing)
    expect_identical(em$hap.prob, want_h$frequency)
    expect_identical(em$lnlike, expected$summary$log_likelihood)
  })
}

test_that("allele labels are kept and numbered as the program numbers them in sorted order", {
  path <- example_file("examples/estimate_matrix.geno")
  geno <- read_geno(path)
  # Labels whose sorted order is not their numbers' order, the same names at
  # two loci, and a locus left as numbers.
  names <- c("A*02:01", "A*01:01", "B*07:02", "A*11:01", "C*03:04")
  labelled <- geno
  for (column in 1:4) labelled[, column] <- ifelse(geno[, column] == 0, NA, names[geno[, column]])
  typed1 <- geno[, 1:2][geno[, 1:2] > 0]
  typed2 <- geno[, 3:4][geno[, 3:4] > 0]
  levels1 <- sort(unique(names[typed1]), method = "radix")
  levels2 <- sort(unique(names[typed2]), method = "radix")
  coded <- geno
  coded[, 1:2] <- ifelse(geno[, 1:2] == 0, 0L, match(names[geno[, 1:2]], levels1))
  coded[, 3:4] <- ifelse(geno[, 3:4] == 0, 0L, match(names[geno[, 3:4]], levels2))
  expected <- run_program(coded, c("--missing", "use"))
  got <- hapfreq(labelled, missing = "use")
  expect_identical(got$haplotypes$frequency, as.numeric(expected$haplotypes$frequency))
  expect_identical(got$haplotypes$L1, levels1[as.integer(expected$haplotypes$L1)])
  expect_identical(got$haplotypes$L2, levels2[as.integer(expected$haplotypes$L2)])
  expect_identical(got$haplotypes$L3, expected$haplotypes$L3)
})
