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

test_that("a subject with too many alleles missing together is left out as haplo.em removes it", {
  # Ten loci of 30 alleles; subject 3 lacks both alleles at six loci, which
  # allows 16^6 x 2^4 phasings at the first grouping, past what one
  # estimation holds.
  loci <- 10L
  geno <- t(vapply(seq_len(24), function(i) {
    as.integer((i * c(7L, 11L) + rep(seq_len(loci), each = 2L) * 13L) %% 30L + 1L)
  }, integer(2L * loci)))
  geno[1, ] <- 30L
  geno[3, 1:12] <- 0L
  warnings <- list()
  fit <- withCallingHandlers(hapfreq.em(geno, best = FALSE),
                             hapfreq_warning = function(w) {
                               warnings[[length(warnings) + 1L]] <<- conditionMessage(w)
                               invokeRestart("muffleWarning")
                             })
  expect_length(warnings, 1L)
  expect_match(warnings[[1]], "individual 3 has so many missing alleles at loci 1-10", fixed = TRUE)
  expect_identical(fit$rows.rem, 3L)
  expect_false(3L %in% fit$indx.subj)
  # The estimate is that of the other subjects alone.
  alone <- hapfreq.em(geno[-3, ], best = FALSE)
  expect_identical(fit$lnlike, alone$lnlike)
  expect_identical(fit$hap.prob, alone$hap.prob)
  expect_identical(fit$haplotype, alone$haplotype)
  expect_identical(fit$post, alone$post)
  expect_identical(fit$indx.subj, seq_len(nrow(geno))[-3][alone$indx.subj])
  expect_error(hapfreq.em(geno, best = FALSE, too.many.missing = "refuse"),
               "individual 3 has so many missing alleles at loci 1-10", class = "hapfreq_capacity_error")
})
