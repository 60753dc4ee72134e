# hapfreq.phase: every pair of table haplotypes fitting each subject, with
# its posterior from the closed form written out here.
test_that("posteriors equal p(h1)p(h2), twice for h1 != h2, over the subject's sum", {
  geno <- matrix(c(1, 2, 1, 2, 3, 3,
                   1, 0, 1, 2, 1, 3,
                   0, 0, 2, 2, 0, 0,
                   2, 2, 1, 1, 3, 3), ncol = 6, byrow = TRUE)
  haplotypes <- matrix(c(1, 1, 3,  2, 2, 3,  1, 2, 3,  2, 1, 3,  1, 1, 1,  1, 2, 1,  2, 2, 1),
                       ncol = 3, byrow = TRUE)
  freq <- c(0.3, 0.2, 0.1, 0.15, 0.1, 0.05, 0.1)
  fit <- suppressWarnings(hapfreq.phase(geno, haplotypes, freq))
  fits <- function(a, b, g) {
    all(vapply(seq_along(a), function(l) {
      x <- g[2 * l - 1]; y <- g[2 * l]
      side <- function(typed, allele) typed == 0 || typed == allele
      (side(x, a[l]) && side(y, b[l])) || (side(x, b[l]) && side(y, a[l]))
    }, logical(1)))
  }
  lnlike <- 0
  for (i in seq_len(nrow(geno))) {
    expected <- list()
    for (j in seq_len(nrow(haplotypes))) for (k in j:nrow(haplotypes)) {
      if (fits(haplotypes[j, ], haplotypes[k, ], geno[i, ])) {
        expected[[paste(j, k)]] <- freq[j] * freq[k] * (if (j == k) 1 else 2)
      }
    }
    rows <- which(fit$indx.subj == i)
    got <- setNames(fit$post[rows], paste(pmin(fit$hap1code[rows], fit$hap2code[rows]),
                                          pmax(fit$hap1code[rows], fit$hap2code[rows])))
    if (length(expected) == 0) {
      expect_length(rows, 0)
      next
    }
    total <- sum(unlist(expected))
    expect_setequal(names(got), names(expected))
    for (key in names(expected)) expect_equal(got[[key]], expected[[key]] / total, tolerance = 1e-12)
    lnlike <- lnlike + log(total)
  }
  # Subject 4 (2/2, 1/1, 3/3) needs haplotype 2-1-3 twice: it is in the table.
  expect_equal(fit$unexplained, 0L)
  expect_equal(fit$lnlike, lnlike, tolerance = 1e-12)
})

test_that("a table allele that geno lacks is an input error", {
  geno <- matrix(c("A*01", "A*02", "B*07", "B*08"), nrow = 1)
  expect_error(hapfreq.phase(geno, matrix(c("A*01", "B*44"), nrow = 1), 1), class = "hapfreq_input_error")
})
