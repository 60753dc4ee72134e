# Bad settings fail as R conditions with the program's own messages.
test_that("bad settings raise the program's messages as usage errors", {
  geno <- read_geno(example_file("examples/estimate_matrix.geno"))
  cases <- list(
    list(r = list(max.iter = 0), cli = c("--max-iter", "0")),
    list(r = list(tol = "x"), cli = c("--tol", "x")),
    list(r = list(starts = -1), cli = c("--starts", "-1")),
    list(r = list(min_freq = 2), cli = c("--min-freq", "2")),
    list(r = list(missing = "maybe"), cli = c("--missing", "maybe"))
  )
  for (case in cases) {
    expected <- run_program(geno, case$cli)
    expect_equal(expected$status, 2L)
    message <- sub("^hapfreq: error: ", "", expected$stderr[1])
    args <- c(list(geno), case$r)
    condition <- tryCatch(do.call(hapfreq, args), hapfreq_error = function(e) e)
    expect_s3_class(condition, "hapfreq_usage_error")
    expect_identical(conditionMessage(condition), message)
    condition <- tryCatch(do.call(hapfreq.em, args), hapfreq_error = function(e) e)
    expect_identical(conditionMessage(condition), message)
  }
})

test_that("a matrix without two columns per locus is refused", {
  expect_error(hapfreq.em(matrix(1L, 3, 3)), class = "hapfreq_usage_error")
  expect_error(hapfreq.em(matrix(1L, 3, 4), locus.label = "A"), class = "hapfreq_usage_error")
})

test_that("an error in the progress function stops the estimation as an R error", {
  geno <- read_geno(example_file("examples/snp.geno"))
  seen <- character(0)
  expect_error(hapfreq.em(geno, progress = function(line) {
    seen <<- c(seen, line)
    stop("stop here")
  }), "stop here")
  expect_length(seen, 1L)
  # The session goes on: the same call without it still gives its estimate.
  expect_gt(length(hapfreq.em(geno)$hap.prob), 0L)
})
