# hapfreq.em's fields mean what haplo.em's mean.
test_that("every subject's pairs explain its typed alleles and their posteriors add to one", {
  geno <- read_geno(example_file("examples/estimate_matrix.geno"))
  fit <- hapfreq.em(geno)
  expect_equal(nrow(fit$haplotype), length(fit$hap.prob))
  expect_equal(sum(fit$hap.prob), 1, tolerance = 1e-12)
  for (i in unique(fit$indx.subj)) {
    rows <- which(fit$indx.subj == i)
    expect_equal(sum(fit$post[rows]), 1, tolerance = 1e-12)
    for (r in rows) {
      h1 <- as.integer(unlist(fit$haplotype[fit$hap1code[r], ]))
      h2 <- as.integer(unlist(fit$haplotype[fit$hap2code[r], ]))
      for (l in seq_len(ncol(fit$haplotype))) {
        typed <- geno[i, c(2 * l - 1, 2 * l)]
        pair <- c(h1[l], h2[l])
        # A typed allele must be on one of the two haplotypes, both when
        # both are typed.
        if (all(typed > 0)) expect_setequal(pair, typed) else if (any(typed > 0)) expect_true(typed[typed > 0] %in% pair)
      }
    }
  }
  expect_identical(fit$nreps, as.vector(table(fit$indx.subj)))
})

test_that("the fields are haplo.em's and its log-likelihood is reached", {
  skip_if_not_installed("haplo.stats")
  geno <- read_geno(example_file("examples/estimate_matrix.geno"))
  theirs <- suppressWarnings(haplo.stats::haplo.em(geno, miss.val = 0))
  ours <- hapfreq.em(geno)
  fields <- c("haplotype", "hap.prob", "post", "hap1code", "hap2code", "indx.subj", "subj.id", "lnlike", "converge",
              "nreps", "rows.rem")
  expect_true(all(fields %in% names(theirs)))
  expect_true(all(fields %in% names(ours)))
  expect_gte(ours$lnlike, theirs$lnlike - 0.5)
  expect_identical(ours$subj.id, seq_len(nrow(geno)))
  expect_s3_class(ours$haplotype, "data.frame")
})

test_that("a data frame mixing factor and number columns keeps its missing alleles and numbers", {
  # as.matrix() on such a frame pads the numbers (" 0", "12"), which would
  # make 0 an allele and the numbers labels.
  frame <- data.frame(a1 = factor(c("x", "y", "x", "y", "x", "x")), a2 = factor(c("y", "y", "x", "x", "y", "x")),
                      b1 = c(1L, 12L, 0L, 3L, 12L, 1L), b2 = c(12L, 3L, 0L, 3L, 1L, 12L))
  # The same genotypes as numbers: x = 1, y = 2 (their sorted order).
  numbers <- cbind(match(frame$a1, c("x", "y")), match(frame$a2, c("x", "y")), frame$b1, frame$b2)
  from_frame <- hapfreq.em(frame)
  from_numbers <- hapfreq.em(numbers)
  expect_equal(from_frame$lnlike, from_numbers$lnlike)
  expect_equal(from_frame$hap.prob, from_numbers$hap.prob)
  expect_identical(from_frame$haplotype[[2]], as.character(from_numbers$haplotype[[2]]))
  expect_identical(sort(unique(from_frame$haplotype[[2]])), c("1", "12", "3"))
})
